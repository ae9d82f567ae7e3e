#pragma once

#include "storage/clients/sftp/LibsshHandles.h"

#include <QString>

#include <memory>

namespace tesmor::sftp {

// A connection to a host as a jump host reaches it: a direct-tcpip channel of the jump host's
// session. The next SSH session runs over one end of a socket pair; a thread of its own copies
// between the other end and the channel until either side closes.
class JumpChannel {
public:
    // `session` is logged in to the jump host. Throws StorageError when the channel is refused.
    JumpChannel(SessionHandle session, const QString &host, quint16 port);
    ~JumpChannel(); // stops the copying and closes the jump host's session
    JumpChannel(JumpChannel &&) noexcept;
    JumpChannel &operator=(JumpChannel &&) noexcept;

    // The end of the socket pair for the next session (SSH_OPTIONS_FD), handed out once: that
    // session closes it.
    int takeSocket();

private:
    struct Relay;
    std::unique_ptr<Relay> m_relay;
};

} // namespace tesmor::sftp
