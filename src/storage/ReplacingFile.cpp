#include "storage/ReplacingFile.h"

#include "storage/StorageError.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tesmor {

ReplacingFile::ReplacingFile(const QString &destination) : m_destination(destination)
{
    const QFileInfo info(destination);
    if (info.isDir())
        fail(QStringLiteral("it is a folder"));
    m_file.setFileName(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".part-")
                       + QString::number(QRandomGenerator::global()->generate64(), 36));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        fail(m_file.errorString());
    // The replacement keeps the permissions of the file it replaces.
    if (info.exists())
        m_file.setPermissions(info.permissions());
}

ReplacingFile::~ReplacingFile()
{
    if (!m_committed)
        m_file.remove();
}

void ReplacingFile::write(const char *data, qint64 size)
{
    // A write cut short (the disk filled part-way) carries no reason; writing the rest fails with it.
    while (size > 0) {
        const qint64 written = m_file.write(data, size);
        if (written <= 0)
            fail(m_file.errorString());
        data += written;
        size -= written;
    }
}

void ReplacingFile::commit()
{
    if (!m_file.flush())
        fail(m_file.errorString());
    m_file.close();
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_destination).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_committed = true;
}

void ReplacingFile::fail(const QString &reason) const
{
    throw StorageError(QStringLiteral("Cannot write %1: %2").arg(m_destination, reason));
}

} // namespace tesmor
