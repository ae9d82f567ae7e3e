#pragma once

#include "storage/StorageClient.h"

#include <signal.h>

namespace tesmor {

// While it lives, SIGINT and SIGTERM cancel one transfer instead of ending the process at once,
// so the transfer can remove what it left half-written. A second signal ends the process as
// usual, for a transfer that does not stop. One at a time per process.
class InterruptCancels {
public:
    explicit InterruptCancels(TransferControl &control);
    ~InterruptCancels(); // puts the earlier handlers back
    InterruptCancels(const InterruptCancels &) = delete;
    InterruptCancels &operator=(const InterruptCancels &) = delete;

    int received() const; // the signal that came, or 0

private:
    struct sigaction m_oldInterrupt {};
    struct sigaction m_oldTerminate {};
};

} // namespace tesmor
