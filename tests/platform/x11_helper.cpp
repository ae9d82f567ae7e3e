// Another program on the test desktop, for the X11 tests:
//   x11_helper window TITLE        shows a window and prints "READY <window id>"
//   x11_helper copy-secret TEXT    puts TEXT on the clipboard marked as a password manager's
//                                  secret, prints "READY", and keeps owning the clipboard
//   x11_helper copy-counting NAME TEXT
//                                  shows a window of the application NAME (its WM_CLASS), prints
//                                  "READY <window id>"; at a line on stdin puts TEXT on the
//                                  clipboard and prints "COPIED", then "READ <format>" each time
//                                  another program reads the clip
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextStream>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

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
        window.show();
        window.activateWindow();
        QTimer::singleShot(0, &window, [&] { out << "READY " << window.winId() << Qt::endl; });
        // Copied when the test says so (a line on stdin), once it has seen the window in front.
        auto *input = new QSocketNotifier(0, QSocketNotifier::Read, &window);
        QObject::connect(input, &QSocketNotifier::activated, &window, [&, input] {
            char line[64];
            if (::read(0, line, sizeof line) <= 0) {
                input->setEnabled(false);
                return;
            }
            auto *data = new CountingData(out);
            data->setText(arguments.value(3));
            QGuiApplication::clipboard()->setMimeData(data);
            out << "COPIED" << Qt::endl;
        });
    } else {
        return 2;
    }
    return app.exec();
}
