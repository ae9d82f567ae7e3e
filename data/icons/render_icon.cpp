// Build tool: renders an SVG icon into the PNG sizes of the hicolor theme.
// Usage: render_icon SOURCE.svg OUTPUT_DIR SIZE... (writes OUTPUT_DIR/SIZExSIZE/NAME.png)
#include <QFileInfo>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Set before QGuiApplication reads it, so icons render without any display while QPainter
    // still has a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 4) {
        std::fputs("usage: render_icon SOURCE.svg OUTPUT_DIR SIZE...\n", stderr);
        return 2;
    }
    QSvgRenderer svg(arguments.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    // completeBaseName keeps everything up to the last dot, e.g. "tray.dark.svg" becomes
    // "tray.dark.png".
    const QString name = QFileInfo(arguments.at(1)).completeBaseName() + QStringLiteral(".png");
    for (const QString &sizeText : arguments.mid(3)) {
        const int side = sizeText.toInt();
        // The buffer is cleared to transparent first; render() scales the SVG to fill the whole
        // side by side image, and end() completes the drawing before save().
        QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        svg.render(&painter);
        painter.end();
        const QString folder = arguments.at(2) + QStringLiteral("/%1x%1").arg(side);
        if (!QDir().mkpath(folder) || !image.save(folder + QLatin1Char('/') + name)) {
            std::fprintf(stderr, "render_icon: cannot write %s\n", qPrintable(folder + QLatin1Char('/') + name));
            return 1;
        }
    }
    return 0;
}
