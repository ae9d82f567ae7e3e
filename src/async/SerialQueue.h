#pragma once

#include <QThreadPool>

namespace tesmor {

// One worker thread that runs submitted tasks one after another, in submission order.
// Used wherever order matters: the history's disk writes, one storage connection.
class SerialQueue {
public:
    SerialQueue();
    ~SerialQueue(); // waits for every queued task
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    QThreadPool *pool() { return &m_pool; }

private:
    QThreadPool m_pool;
};

} // namespace tesmor
