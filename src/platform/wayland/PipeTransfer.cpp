/*
 * Moves bytes through pipes without blocking the Qt event loop. PipeReader gathers data whenever
 * its notifier reports readability, draining until EAGAIN, and finishes with the bytes at end of
 * file or with nullopt on overflow, read error or idle timeout. finish hands the result to the
 * callback once and schedules deletion. PipeWriter is made only through start, which writes at
 * once and continues on writability, deleting itself when done, on a write failure or after its
 * idle timer fires. Both close their descriptor in the destructor.
 */
#include "platform/wayland/PipeTransfer.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tesmor {

namespace {

void makeNonBlocking(int fd)
{
    // Without O_NONBLOCK a read or write on an empty or full pipe would stall the event loop
    // thread; fcntl results are not checked.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

} // namespace

PipeReader::PipeReader(int fd, qsizetype maxBytes, int idleTimeoutMs, Done done, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_maxBytes(maxBytes)
    , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read, this))
    , m_done(std::move(done))
{
    makeNonBlocking(fd);
    // Room for the most that is kept, so that growing never copies: the pages are only taken as
    // the data fills them.
    m_data.reserve(maxBytes + 1);
    connect(m_notifier, &QSocketNotifier::activated, this, &PipeReader::readAvailable);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    // Silence longer than the interval ends the read with nullopt.
    connect(&m_idle, &QTimer::timeout, this, [this] { finish(std::nullopt); });
    m_idle.start();
}

PipeReader::~PipeReader()
{
    ::close(m_fd);
}

void PipeReader::readAvailable()
{
    char buffer[65536];
    for (;;) {
        // Never more than one byte past the limit: that byte tells an oversized offer.
        const size_t room = size_t(std::min<qsizetype>(qsizetype(sizeof buffer), m_maxBytes + 1 - m_data.size()));
        const ssize_t got = ::read(m_fd, buffer, room);
        if (got > 0) {
            if (m_data.size() + got > m_maxBytes)
                return finish(std::nullopt);
            m_data.append(buffer, got);
            continue;
        }
        // A zero read is end of file: the whole offer is complete.
        if (got == 0)
            return finish(std::move(m_data));
        if (errno == EINTR)
            continue;
        // Drained for now; the notifier fires again when more arrives.
        if (errno == EAGAIN)
            break;
        return finish(std::nullopt);
    }
    // Restarted only after a burst is drained, so the timer measures silence between bursts.
    m_idle.start();
}

void PipeReader::cancel()
{
    // Clearing the callback first guarantees done is never called after cancel; disabling the
    // notifier and stopping the timer stop activations before the deferred deletion.
    m_done = nullptr;
    m_notifier->setEnabled(false);
    m_idle.stop();
    deleteLater();
}

void PipeReader::finish(std::optional<QByteArray> data)
{
    // Taking the callback before cancel() lets it run once, and a second finish finds it null;
    // deleteLater keeps the object alive during the call.
    Done done = std::exchange(m_done, nullptr);
    cancel();
    if (done)
        done(std::move(data));
}

void PipeWriter::start(int fd, QByteArray data, int idleTimeoutMs, QObject *parent)
{
    // A reader that closes its end early must not end Tesmor with SIGPIPE: the write fails instead.
    static const bool ignoringSigpipe = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    Q_UNUSED(ignoringSigpipe);
    auto *writer = new PipeWriter(fd, std::move(data), idleTimeoutMs, parent);
    // Writes immediately; data that fits in the pipe finishes without waiting for the notifier.
    writer->writeSome();
}

PipeWriter::PipeWriter(int fd, QByteArray data, int idleTimeoutMs, QObject *parent)
    : QObject(parent)
    , m_fd(fd)
    , m_data(std::move(data))
    , m_notifier(new QSocketNotifier(fd, QSocketNotifier::Write, this))
{
    makeNonBlocking(fd);
    connect(m_notifier, &QSocketNotifier::activated, this, &PipeWriter::writeSome);
    m_idle.setSingleShot(true);
    m_idle.setInterval(idleTimeoutMs);
    // If the reader takes nothing for the interval, the writer deletes itself and its destructor
    // closes the pipe.
    connect(&m_idle, &QTimer::timeout, this, &QObject::deleteLater);
    m_idle.start();
}

PipeWriter::~PipeWriter()
{
    ::close(m_fd);
}

void PipeWriter::writeSome()
{
    // m_written carries progress across notifier activations.
    while (m_written < m_data.size()) {
        const ssize_t put = ::write(m_fd, m_data.constData() + m_written, size_t(m_data.size() - m_written));
        if (put > 0) {
            m_written += put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno == EAGAIN) {
            // Pipe full: wait for writability and restart the idle timer.
            m_idle.start();
            return;
        }
        // A zero write or an error other than EINTR and EAGAIN, such as EPIPE now that SIGPIPE is
        // ignored, stops writing.
        break; // the reader went away
    }
    m_notifier->setEnabled(false);
    deleteLater();
}

} // namespace tesmor
