/*
 * Turns libssh session errors into exceptions, shutting the socket first when the failure leaves
 * the link unusable.
 */
#include "storage/clients/sftp/LibsshHandles.h"

#include <sys/socket.h>

namespace tesmor::sftp {

void breakLink(ssh_session session, const QString &message)
{
    const socket_t fd = ssh_get_fd(session);
    if (fd != SSH_INVALID_SOCKET)
        ::shutdown(fd, SHUT_RDWR);
    throw LinkFailure(message);
}

void throwSessionError(ssh_session session)
{
    const QString message = lastError(session);
    // Only a server's refusal keeps the link usable.
    if (ssh_get_error_code(session) == SSH_REQUEST_DENIED)
        throw StorageError(message);
    breakLink(session, message);
}

} // namespace tesmor::sftp
