#include "storage/clients/sftp/DirectoryEntry.h"

#include <QDateTime>

#include "storage/DisplayName.h"

#include <algorithm>
#include <limits>

namespace tesmor::sftp {
namespace {
constexpr quint32 fileTypeMask = 0xF000;
constexpr quint32 directoryType = 0x4000;
} // namespace

RemoteItem remoteItemOf(const sftp_attributes_struct &entry, const QString &listedPath)
{
    RemoteItem item;
    item.name = nameFromServer(entry.name); // bytes that are not UTF-8 are kept for the requests
    item.path = normalizeRemotePath(listedPath + QLatin1Char('/') + item.name);
    const bool hasPermissions = entry.flags & SSH_FILEXFER_ATTR_PERMISSIONS;
    item.isDir = (hasPermissions && (entry.permissions & fileTypeMask) == directoryType)
        || (entry.longname && entry.longname[0] == 'd');
    if (!item.isDir && (entry.flags & SSH_FILEXFER_ATTR_SIZE))
        item.size = qint64(std::min<quint64>(entry.size, std::numeric_limits<qint64>::max()));
    if (hasPermissions)
        item.mode = int(entry.permissions & 07777);
    if (entry.flags & SSH_FILEXFER_ATTR_ACMODTIME)
        item.modified = QDateTime::fromSecsSinceEpoch(qint64(entry.mtime), Qt::UTC);
    return item;
}

} // namespace tesmor::sftp
