#pragma once

#include <QBuffer>
#include <QImage>

// A one-colour picture of the given size, encoded in `format` ("PNG", "BMP", ...).
inline QByteArray encodedTestImage(const char *format, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}
