#include "storage/UploadSource.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <sys/stat.h>

namespace tesmor {

namespace {

constexpr qsizetype maxNameBytes = 255;

// The longest start of `name` whose UTF-8 form fits in `bytes`, cut between characters.
QString utf8Prefix(const QString &name, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype end = 0;
    while (end < name.size()) {
        const qsizetype width = name.at(end).isHighSurrogate() && end + 1 < name.size() ? 2 : 1;
        const qsizetype size = name.mid(end, width).toUtf8().size();
        if (used + size > bytes)
            break;
        used += size;
        end += width;
    }
    return name.left(end);
}

} // namespace

void openUploadSource(QFile &file, const QString &path)
{
    if (QFileInfo(path).isDir())
        throw cannotRead(path, QStringLiteral("it is a folder"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead(path, file.errorString());
}

StorageError cannotRead(const QString &path, const QString &reason)
{
    return StorageError(QStringLiteral("Cannot read %1: %2").arg(path, reason));
}

QString temporaryUploadPath(const QString &target)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString folder = target.left(slash + 1);
    const QString suffix = QStringLiteral(".part-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    const qsizetype room = maxNameBytes - 1 - suffix.size(); // the leading dot and the ASCII suffix
    return folder + QLatin1Char('.') + utf8Prefix(target.mid(slash + 1), room) + suffix;
}

void requireWholeUpload(const QFile &source, qint64 sizeAtStart, qint64 sent, qint64 serverSize)
{
    struct stat status {};
    const bool sizeNowKnown = ::fstat(source.handle(), &status) == 0;
    if (sent != sizeAtStart || !sizeNowKnown || qint64(status.st_size) != sizeAtStart
        || (serverSize >= 0 && serverSize != sent))
        throw StorageError(QStringLiteral("The file changed while it was being uploaded"));
}

} // namespace tesmor
