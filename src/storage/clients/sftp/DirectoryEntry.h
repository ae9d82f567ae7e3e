#pragma once

#include "storage/StorageModel.h"

#include <libssh/sftp.h>

namespace tesmor::sftp {

// The browser's item for one entry of the directory listed at `listedPath` (a server path).
// A folder is an entry whose permissions say so, or, when they do not, whose ls-style long name
// starts with "d"; so a symbolic link to a folder is a file. Folders have size 0.
RemoteItem remoteItemOf(const sftp_attributes_struct &entry, const QString &listedPath);

} // namespace tesmor::sftp
