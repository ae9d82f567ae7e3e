// Another program on the test desktop, for the X11 tests:
//   x11_helper window TITLE        shows a window and prints "READY <window id>"
//   x11_helper copy-secret TEXT    puts TEXT on the clipboard marked as a password manager's
//                                  secret, prints "READY", and keeps owning the clipboard
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

int main(int argc, char *argv[])
{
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
    } else {
        return 2;
    }
    return app.exec();
}
