/*
 * Runs a jump host's direct-tcpip channel through a socket pair, so that another SSH session can
 * use the pair's other end as its transport. The constructor opens the channel, makes the pair and
 * starts a thread in Relay::run. That thread polls the jump session and the local end together:
 * fromChannel copies channel data to the socket, and fromSocket copies socket data to the channel.
 * A failed copy, a channel end or a failed poll sets done, which stops the loop. The destructor
 * shuts the local end so the thread wakes, joins the thread, and only then closes the channel and
 * session it used.
 */
#include "storage/clients/sftp/JumpChannel.h"

#include <libssh/callbacks.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tesmor::sftp {
namespace {

struct ChannelDeleter {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};
struct EventDeleter {
    void operator()(ssh_event event) const { ssh_event_free(event); }
};

// To the local end of the socket pair; once the session on it has closed, a write fails instead
// of raising SIGPIPE, which would end the whole process.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::send(fd, data, size, MSG_NOSIGNAL);
        // An interrupted send retries the same bytes, while 0 or any other error ends the copy.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= size_t(written);
    }
    return true;
}

} // namespace

struct JumpChannel::Relay {
    SessionHandle session;
    std::unique_ptr<ssh_channel_struct, ChannelDeleter> channel;
    int local = -1; // the relay's end of the pair
    int remote = -1; // the next session's end, until taken
    bool done = false;
    ssh_channel_callbacks_struct callbacks{};
    std::thread thread;

    // The thread is joined before anything it touches is closed or freed.
    ~Relay()
    {
        if (local >= 0)
            ::shutdown(local, SHUT_RDWR); // wakes the thread: its end reads as closed
        if (thread.joinable())
            thread.join();
        if (channel) {
            ssh_channel_close(channel.get());
            channel.reset();
        }
        if (session)
            ssh_disconnect(session.get());
        if (local >= 0)
            ::close(local);
        if (remote >= 0)
            ::close(remote);
    }

    // The full length is reported as taken even when the write failed, and done then stops the
    // loop. Stderr data is dropped.
    static int fromChannel(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *self)
    {
        auto *relay = static_cast<Relay *>(self);
        if (!isStderr && !writeAll(relay->local, static_cast<const char *>(data), length))
            relay->done = true;
        return int(length);
    }

    static void channelEnded(ssh_session, ssh_channel, void *self) { static_cast<Relay *>(self)->done = true; }

    // A wake-up without POLLIN, such as a hang-up, counts as 0 bytes, so it ends the relay like
    // end of file. At most 32 KiB is copied per wake-up.
    static int fromSocket(socket_t fd, int events, void *self)
    {
        auto *relay = static_cast<Relay *>(self);
        char buffer[32 * 1024];
        const ssize_t count = (events & POLLIN) ? ::read(fd, buffer, sizeof buffer) : 0;
        if (count < 0 && errno == EINTR)
            return 0;
        if (count <= 0 || ssh_channel_write(relay->channel.get(), buffer, uint32_t(count)) < 0) {
            relay->done = true;
            return -1;
        }
        return 0;
    }

    void run()
    {
        const std::unique_ptr<ssh_event_struct, EventDeleter> event(ssh_event_new());
        if (!event || ssh_event_add_session(event.get(), session.get()) != SSH_OK
            || ssh_event_add_fd(event.get(), local, POLLIN, &Relay::fromSocket, this) != SSH_OK)
            done = true;
        // Polls with no time-out. The loop ends once a callback has set done, the session drops or
        // polling fails.
        while (!done && ssh_is_connected(session.get()) && ssh_event_dopoll(event.get(), -1) != SSH_ERROR) {
        }
        // If setting up the event failed, done was already set and the loop never ran.
        if (event) {
            ssh_event_remove_fd(event.get(), local);
            ssh_event_remove_session(event.get(), session.get());
        }
        ::shutdown(local, SHUT_RDWR); // the next session sees its link end
    }
};

JumpChannel::JumpChannel(SessionHandle session, const QString &host, quint16 port) : m_relay(std::make_unique<Relay>())
{
    Relay &relay = *m_relay;
    relay.session = std::move(session);
    ssh_session raw = relay.session.get();
    relay.channel.reset(ssh_channel_new(raw));
    if (!relay.channel)
        throw StorageError(lastError(raw));
    // The origin address and port 0 are what the jump host is told the connection comes from.
    if (ssh_channel_open_forward(relay.channel.get(), host.toUtf8().constData(), port, "127.0.0.1", 0) != SSH_OK)
        throw StorageError(QStringLiteral("The jump host did not open a connection to %1 port %2: %3")
                               .arg(host).arg(port).arg(lastError(raw)));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw StorageError(QStringLiteral("Cannot make a socket pair for the jump host"));
    relay.local = pair[0];
    relay.remote = pair[1];
    // userdata points at the heap Relay, whose address does not change when JumpChannel is moved,
    // since only m_relay's pointer moves.
    relay.callbacks.userdata = &relay;
    relay.callbacks.channel_data_function = &Relay::fromChannel;
    relay.callbacks.channel_eof_function = &Relay::channelEnded;
    relay.callbacks.channel_close_function = &Relay::channelEnded;
    ssh_callbacks_init(&relay.callbacks);
    ssh_set_channel_callbacks(relay.channel.get(), &relay.callbacks);
    // The thread starts last, so a throw above leaves no thread, and the Relay destructor frees
    // whatever was made.
    relay.thread = std::thread([&relay] { relay.run(); });
}

JumpChannel::~JumpChannel() = default;
JumpChannel::JumpChannel(JumpChannel &&) noexcept = default;
JumpChannel &JumpChannel::operator=(JumpChannel &&) noexcept = default;

int JumpChannel::takeSocket()
{
    // Every call after the first returns -1, so the destructor closes this end only if nobody took
    // it.
    return std::exchange(m_relay->remote, -1);
}

} // namespace tesmor::sftp
