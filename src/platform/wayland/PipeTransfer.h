#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class QSocketNotifier;

namespace tesmor {

// Reads a pipe to its end without blocking: the bytes come in as the writer sends them. Gives up
// (nullopt) when the data passes `maxBytes` or the writer stays silent for `idleTimeoutMs`.
// Deletes itself once done or cancelled.
class PipeReader : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(std::optional<QByteArray> data)>;

    // Takes ownership of `fd`. `done` is called once, from the event loop, unless cancelled.
    PipeReader(int fd, qsizetype maxBytes, int idleTimeoutMs, Done done, QObject *parent = nullptr);
    ~PipeReader() override;

    void cancel();

private:
    void readAvailable();
    void finish(std::optional<QByteArray> data);

    int m_fd;
    qsizetype m_maxBytes;
    QByteArray m_data;
    QSocketNotifier *m_notifier;
    QTimer m_idle;
    Done m_done;
};

// Writes bytes into a pipe without blocking and closes it; deletes itself when done, when the
// reader goes away, or when the reader takes nothing for `idleTimeoutMs`.
class PipeWriter : public QObject {
    Q_OBJECT

public:
    // Takes ownership of `fd`.
    static void start(int fd, QByteArray data, int idleTimeoutMs, QObject *parent);
    ~PipeWriter() override;

private:
    PipeWriter(int fd, QByteArray data, int idleTimeoutMs, QObject *parent);
    void writeSome();

    int m_fd;
    QByteArray m_data;
    qsizetype m_written = 0;
    QSocketNotifier *m_notifier;
    QTimer m_idle;
};

} // namespace tesmor
