// The window pasted into by the end-to-end tests: one text field. Prints its window id once shown,
// then the field's whole text after every change and "ACTIVE 1" / "ACTIVE 0" when it gets or loses
// the keyboard, one line each.
#include <QApplication>
#include <QLineEdit>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTextStream out(stdout);
    QLineEdit field;
    field.setWindowTitle(QStringLiteral("paste target"));
    field.resize(400, 40);
    QObject::connect(&field, &QLineEdit::textChanged, [&](const QString &text) {
        out << "TEXT " << text << Qt::endl;
    });
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, [&](Qt::ApplicationState state) {
        out << "ACTIVE " << (state == Qt::ApplicationActive ? 1 : 0) << Qt::endl;
    });
    field.show();
    field.activateWindow();
    out << "WINDOW " << field.winId() << Qt::endl;
    return app.exec();
}
