#include "net/MultipartForm.h"

#include <QRandomGenerator>

namespace tesmor {

namespace {

// A name inside a quoted header parameter: the quote and line breaks percent-encoded (as the
// HTML form rules do), so a name can neither end the parameter nor add a header line.
QByteArray quoted(const QString &name)
{
    QByteArray text = name.toUtf8();
    text.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + text + '"';
}

} // namespace

MultipartForm::MultipartForm()
{
    // 128 random bits: the boundary cannot turn up inside a part by chance.
    quint32 random[4];
    QRandomGenerator::system()->fillRange(random);
    m_boundary = "----tesmor" + QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex();
}

void MultipartForm::addPart(const QByteArray &disposition, const QByteArray &mimeType, const QByteArray &contents)
{
    m_parts += "--" + m_boundary + "\r\nContent-Disposition: form-data; " + disposition + "\r\n";
    if (!mimeType.isEmpty())
        m_parts += "Content-Type: " + mimeType + "\r\n";
    m_parts += "\r\n" + contents + "\r\n";
}

void MultipartForm::addField(const QString &name, const QString &value)
{
    addPart("name=" + quoted(name), {}, value.toUtf8());
}

void MultipartForm::addFile(const QString &name, const QString &fileName, const QByteArray &mimeType,
                            const QByteArray &contents)
{
    addPart("name=" + quoted(name) + "; filename=" + quoted(fileName), mimeType, contents);
}

QByteArray MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray MultipartForm::body() const
{
    return m_parts + "--" + m_boundary + "--\r\n";
}

} // namespace tesmor
