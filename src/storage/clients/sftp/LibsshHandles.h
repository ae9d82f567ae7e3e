#pragma once

#include "storage/StorageError.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <QString>

#include <memory>

namespace tesmor::sftp {

// Owning handles of libssh objects.
struct SessionDeleter {
    void operator()(ssh_session session) const { ssh_free(session); }
};
struct SftpDeleter {
    void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
struct FileDeleter {
    void operator()(sftp_file file) const { sftp_close(file); }
};
struct DirDeleter {
    void operator()(sftp_dir dir) const { sftp_closedir(dir); }
};
struct AttributesDeleter {
    void operator()(sftp_attributes attributes) const { sftp_attributes_free(attributes); }
};
struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
struct CStringDeleter {
    void operator()(char *text) const { ssh_string_free_char(text); }
};

using SessionHandle = std::unique_ptr<ssh_session_struct, SessionDeleter>;
using SftpHandle = std::unique_ptr<sftp_session_struct, SftpDeleter>;
using FileHandle = std::unique_ptr<sftp_file_struct, FileDeleter>;
using DirHandle = std::unique_ptr<sftp_dir_struct, DirDeleter>;
using AttributesHandle = std::unique_ptr<sftp_attributes_struct, AttributesDeleter>;
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyDeleter>;
using CString = std::unique_ptr<char, CStringDeleter>;

// The session's last error as libssh describes it (for SFTP: "SFTP server: " and the server's text).
inline QString lastError(ssh_session session)
{
    return QString::fromUtf8(ssh_get_error(session));
}

// The SSH link failed, timed out or went out of step: the connection cannot be used again.
class LinkFailure : public StorageError {
public:
    using StorageError::StorageError;
};

// Shuts the session's socket, so that closing its handles afterwards fails at once instead of
// waiting for a silent server once more, and throws LinkFailure. (libssh's own disconnect would
// free the SFTP channel under the SFTP session, so it cannot be used here.)
[[noreturn]] void breakLink(ssh_session session, const QString &message);

// Throws the session's last error: a refusal by the server as StorageError, anything that leaves
// the link unusable through breakLink.
[[noreturn]] void throwSessionError(ssh_session session);

} // namespace tesmor::sftp
