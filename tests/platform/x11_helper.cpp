// Another program on the test desktop, for the X11 tests:
//   x11_helper window TITLE        shows a window and prints "READY <window id>"
//   x11_helper copy-secret TEXT    puts TEXT on the clipboard marked as a password manager's
//                                  secret, prints "READY", and keeps owning the clipboard
//   x11_helper copy-counting NAME TEXT
//                                  shows a window of the application NAME (its WM_CLASS), puts
//                                  TEXT on the clipboard once it is active, prints "READY <window id>", then
//                                  "READ <format>" each time another program reads the clip
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

namespace {

// Clipboard contents that tell each read of their data.
class CountingData : public QMimeData {
public:
    explicit CountingData(QTextStream &out) : m_out(out) {}

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        m_out << "READ " << format << Qt::endl;
        return QMimeData::retrieveData(format, type);
    }

private:
    QTextStream &m_out;
};

} // namespace

int main(int argc, char *argv[])
{
    // The application name is the window class; it must be set before the first window.
    if (argc > 2 && qstrcmp(argv[1], "copy-counting") == 0)
        QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[2]));
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QTextStream out(stdout);
    QWidget window;
    if (arguments.value(1) == QLatin1String("window")) {
        window.setWindowTitle(arguments.value(2));
        window.resize(200, 100);
        window.show();
        QTimer::singleShot(0, &window, [&] { out << "READY " << window.winId() << Qt::endl; });
    } else if (arguments.value(1) == QLatin1String("copy-secret")) {
        auto *data = new QMimeData;
        data->setText(arguments.value(2));
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QGuiApplication::clipboard()->setMimeData(data);
        out << "READY" << Qt::endl;
    } else if (arguments.value(1) == QLatin1String("copy-counting")) {
        window.setWindowTitle(arguments.value(2));
        window.resize(200, 100);
        // Copied once the window has the keyboard, so that it is in front when the copy is seen.
        QObject::connect(&app, &QGuiApplication::applicationStateChanged, &window, [&](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive || QGuiApplication::clipboard()->ownsClipboard())
                return;
            auto *data = new CountingData(out);
            data->setText(arguments.value(3));
            QGuiApplication::clipboard()->setMimeData(data);
            out << "READY " << window.winId() << Qt::endl;
        });
        window.show();
        window.activateWindow();
    } else {
        return 2;
    }
    return app.exec();
}
