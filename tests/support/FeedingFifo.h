#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// A named pipe that a test feeds by hand, so that a program reading it as a file gets exactly as
// many bytes as the test chose and then waits: a transfer held part-way without timing anything.
class FeedingFifo {
public:
    explicit FeedingFifo(const QString &path) : m_path(path)
    {
        // Opened for reading too, so neither side waits in open() for the other.
        if (::mkfifo(path.toLocal8Bit().constData(), 0600) == 0)
            m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    }
    ~FeedingFifo()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FeedingFifo(const FeedingFifo &) = delete;
    FeedingFifo &operator=(const FeedingFifo &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // Writes `size` bytes as the reader takes them; false when it stops taking them for 30 s.
    bool feed(qsizetype size)
    {
        const QByteArray chunk(64 * 1024, 'z');
        while (size > 0) {
            const ssize_t written = ::write(m_fd, chunk.constData(), size_t(std::min(size, chunk.size())));
            if (written > 0) {
                size -= written;
                continue;
            }
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd entry{m_fd, POLLOUT, 0};
            if (::poll(&entry, 1, 30'000) == 0)
                return false;
        }
        return true;
    }

private:
    QString m_path;
    int m_fd = -1;
};

// The size of the one partial upload of `name` (".NAME.part-*") in `folder` on a server, -1
// while there is none or more than one.
inline qint64 partialUploadSize(const QDir &folder, const QString &name)
{
    const QFileInfoList partial = folder.entryInfoList({QLatin1Char('.') + name + QStringLiteral(".part-*")},
                                                       QDir::Files | QDir::Hidden);
    return partial.size() == 1 ? partial.first().size() : qint64(-1);
}
