/*
 * Reads all of standard input up to a size limit, and can put bytes back as the process's standard
 * input through an in-memory file. Together these let a command that was not handed over still
 * read input that was already consumed for the hand-over.
 */
#include "launch/StandardInput.h"

#include <QString>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace tesmor {

std::optional<QByteArray> readStandardInput()
{
    // Read from the descriptor, not through stdio: the instance swaps it for each forwarded command.
    QByteArray input;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            QTextStream(stderr) << "tesmor: cannot read standard input: " << QString::fromLocal8Bit(std::strerror(errno)) << "\n";
            return std::nullopt;
        }
        if (got == 0)
            return input;
        // Checked before appending, so the result never exceeds maxInputBytes: exactly 8 MiB is
        // accepted, one byte more fails.
        if (input.size() + got > maxInputBytes) {
            QTextStream(stderr) << "tesmor: standard input holds more than " << maxInputBytes / (1024 * 1024) << " MiB\n";
            return std::nullopt;
        }
        input.append(buffer, got);
    }
}

int memoryFileWith(QByteArrayView bytes)
{
    const int memory = ::memfd_create("tesmor-input", MFD_CLOEXEC);
    if (memory < 0)
        return -1;
    // A write may take only part of the bytes, so the view is sliced and the loop repeats; a write
    // of zero leaves bytes behind, which is then treated as failure.
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(memory, bytes.data(), size_t(bytes.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        bytes = bytes.sliced(written);
    }
    // Rewound so that the reader starts at the first byte.
    if (!bytes.isEmpty() || ::lseek(memory, 0, SEEK_SET) != 0) {
        ::close(memory);
        return -1;
    }
    return memory;
}

bool replaceStandardInput(QByteArrayView bytes)
{
    const int memory = memoryFileWith(bytes);
    if (memory < 0)
        return false;
    // After dup2, descriptor 0 refers to the memory file, which stays open once the original
    // descriptor is closed.
    const bool replaced = ::dup2(memory, STDIN_FILENO) == STDIN_FILENO;
    ::close(memory);
    return replaced;
}

} // namespace tesmor
