#include "app/cli/InterruptCancels.h"

#include <atomic>

namespace tesmor {

namespace {

// A signal handler reaches no object of ours but through these. Both are lock-free atomics, which
// a handler may touch.
std::atomic<TransferControl *> cancelledBySignal{nullptr};
std::atomic<int> signalReceived{0};
static_assert(std::atomic<TransferControl *>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void onSignal(int signal)
{
    signalReceived.store(signal);
    if (TransferControl *control = cancelledBySignal.load())
        control->cancel();
}

} // namespace

InterruptCancels::InterruptCancels(TransferControl &control)
{
    signalReceived.store(0);
    cancelledBySignal.store(&control);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, &m_oldInterrupt);
    sigaction(SIGTERM, &action, &m_oldTerminate);
}

InterruptCancels::~InterruptCancels()
{
    sigaction(SIGINT, &m_oldInterrupt, nullptr);
    sigaction(SIGTERM, &m_oldTerminate, nullptr);
    cancelledBySignal.store(nullptr);
}

int InterruptCancels::received() const
{
    return signalReceived.load();
}

} // namespace tesmor
