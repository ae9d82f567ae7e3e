#pragma once

#include <QByteArray>
#include <QString>

namespace tesmor {

// A multipart/form-data request body, built in memory: text fields and files in the order they
// are added, each part's name and file name quoted as browsers quote them.
class MultipartForm {
public:
    MultipartForm(); // a fresh random boundary

    void addField(const QString &name, const QString &value);
    void addFile(const QString &name, const QString &fileName, const QByteArray &mimeType, const QByteArray &contents);

    QByteArray contentType() const; // "multipart/form-data; boundary=..."
    QByteArray body() const;        // the parts and the closing boundary

private:
    void addPart(const QByteArray &disposition, const QByteArray &mimeType, const QByteArray &contents);

    QByteArray m_boundary;
    QByteArray m_parts;
};

} // namespace tesmor
