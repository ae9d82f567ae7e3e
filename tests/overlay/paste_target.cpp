// The window pasted into by the end-to-end test: one text field. Prints its window id once shown,
// then the field's whole text after every change, one line each.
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
    field.show();
    field.activateWindow();
    out << "WINDOW " << field.winId() << Qt::endl;
    return app.exec();
}
