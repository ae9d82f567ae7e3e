#include "async/SerialQueue.h"

namespace tesmor {

SerialQueue::SerialQueue()
{
    // QThreadPool runs equal-priority tasks in FIFO order; one thread makes that order strict.
    m_pool.setMaxThreadCount(1);
    m_pool.setExpiryTimeout(-1);
}

SerialQueue::~SerialQueue()
{
    m_pool.waitForDone();
}

} // namespace tesmor
