/*
 * Keeps one trusted fingerprint per server in a file of "server fingerprint" lines: find scans it
 * for the server, and pin rewrites the whole file with that server's old lines replaced by a new
 * one.
 */
#include "storage/clients/ftp/CertificatePins.h"

#include "platform/OwnerOnlyFiles.h"
#include "storage/StorageError.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace tesmor {

namespace {

QStringList readLines(const QString &path)
{
    QFile file(path);
    // A file that does not exist yet simply holds no pins.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw StorageError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

std::optional<QString> CertificatePins::find(const QString &server) const
{
    for (const QString &line : readLines(m_path)) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Lines without exactly two fields are skipped; the first matching line wins.
        if (fields.size() == 2 && fields.first() == server)
            return fields.last();
    }
    return std::nullopt;
}

void CertificatePins::pin(const QString &server, const QString &fingerprint) const
{
    QStringList lines = readLines(m_path);
    // Matches on the text before the first space, so even malformed lines for this server go.
    lines.removeIf([&](const QString &line) { return line.section(QLatin1Char(' '), 0, 0) == server; });
    lines.append(server + QLatin1Char(' ') + fingerprint);
    // The folder must exist before the write, and either failure throws.
    if (!OwnerOnlyFiles::makeFolder(QFileInfo(m_path).absolutePath())
        || !OwnerOnlyFiles::writeFile(m_path, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8())) {
        throw StorageError(QStringLiteral("Cannot record the trusted certificate in %1").arg(m_path));
    }
}

} // namespace tesmor
