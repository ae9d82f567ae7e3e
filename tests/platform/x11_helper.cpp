// Another program on the test desktop, for the X11 tests:
//   x11_helper window TITLE        shows a window and prints "READY <window id>"
//   x11_helper copy-secret TEXT    puts TEXT on the clipboard marked as a password manager's
//                                  secret, prints "READY", and keeps owning the clipboard
//   x11_helper copy-counting NAME TEXT
//                                  shows a window of the application NAME (its WM_CLASS), prints
//                                  "READY <window id>"; at a line on stdin puts TEXT on the
//                                  clipboard and prints "COPIED", then "READ <format> TEXT" each
//                                  time another program reads the clip
//   x11_helper select TEXT...      takes the primary selection with each TEXT in turn, as a drag
//                                  across text does, prints "SELECTED", then "READ <format> TEXT"
//                                  for each read
// The copying modes quit when stdin ends, handing the clipboard to a clipboard manager as Qt
// programs do.
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextStream>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <unistd.h>

namespace {

// Clipboard contents that tell each read of their data.
class CountingData : public QMimeData {
public:
    CountingData(QTextStream &out, const QString &text) : m_out(out), m_text(text) { setText(text); }

protected:
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        m_out << "READ " << format << ' ' << m_text << Qt::endl;
        return QMimeData::retrieveData(format, type);
    }

private:
    QTextStream &m_out;
    QString m_text;
};

// Calls `line` at each line on stdin; quits when it ends.
void readInput(QWidget &window, std::function<void()> line)
{
    auto *input = new QSocketNotifier(0, QSocketNotifier::Read, &window);
    QObject::connect(input, &QSocketNotifier::activated, &window, [input, line] {
        char bytes[64];
        if (::read(0, bytes, sizeof bytes) <= 0) {
            input->setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        line();
    });
}

} // namespace

int main(int argc, char *argv[])
{
    // The application name is the window class; it must be set before the first window.
    if (argc > 2 && qstrcmp(argv[1], "copy-counting") == 0)
        QCoreApplication::setApplicationName(QString::fromLocal8Bit(argv[2]));
    // Outlives the application: the clip is read once more as it quits, by a clipboard manager.
    QTextStream out(stdout);
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QWidget window;
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("window")) {
        window.setWindowTitle(arguments.value(2));
        window.resize(200, 100);
        window.show();
        QTimer::singleShot(0, &window, [&] { out << "READY " << window.winId() << Qt::endl; });
    } else if (mode == QLatin1String("copy-secret")) {
        auto *data = new QMimeData;
        data->setText(arguments.value(2));
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        QGuiApplication::clipboard()->setMimeData(data);
        out << "READY" << Qt::endl;
        readInput(window, [] {});
    } else if (mode == QLatin1String("copy-counting")) {
        window.setWindowTitle(arguments.value(2));
        window.resize(200, 100);
        window.show();
        window.activateWindow();
        QTimer::singleShot(0, &window, [&] { out << "READY " << window.winId() << Qt::endl; });
        // Copied when the test says so (a line on stdin), once it has seen the window in front.
        readInput(window, [&] {
            QGuiApplication::clipboard()->setMimeData(new CountingData(out, arguments.value(3)));
            out << "COPIED" << Qt::endl;
        });
    } else if (mode == QLatin1String("select")) {
        for (const QString &text : arguments.mid(2))
            QGuiApplication::clipboard()->setMimeData(new CountingData(out, text), QClipboard::Selection);
        out << "SELECTED" << Qt::endl;
        readInput(window, [] {});
    } else {
        return 2;
    }
    return app.exec();
}
