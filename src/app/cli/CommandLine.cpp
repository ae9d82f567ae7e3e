/*
 * Dispatches `tesmor ARGS...` to the command group named by the first argument, printing usage for
 * --help or an unknown command and the version for --version. It also holds the standard-input
 * helpers: readStandardInput reads descriptor 0 in 64 KiB chunks up to maxInputBytes, and
 * memoryFileWith with replaceStandardInput puts a byte buffer behind descriptor 0 so that a later
 * readStandardInput reads those bytes as its input.
 */
#include "app/cli/CommandLine.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace tesmor {

namespace {

void printUsage(QTextStream &out, const QList<CommandGroup> &groups)
{
    out << "Usage: tesmor [COMMAND ...]\n"
           "Without a command, starts the tray application (or hands the clipboard action to the\n"
           "one already running).\n\nCommands:\n";
    for (const CommandGroup &group : groups)
        out << group.usage;
    out << "  --help             this text\n"
           "  --version          the version\n";
}

} // namespace

std::optional<QByteArray> readStandardInput()
{
    // Read from the descriptor, not through stdio: the instance swaps it for each forwarded command.
    QByteArray input;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // A read interrupted by a signal is retried rather than taken as a failure.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            QTextStream(stderr) << "tesmor: cannot read standard input: " << QString::fromLocal8Bit(std::strerror(errno)) << "\n";
            return std::nullopt;
        }
        if (got == 0)
            return input;
        // Checked before appending, so the buffer never passes the limit: exactly 8 MiB is
        // accepted, one byte more is refused.
        if (input.size() + got > maxInputBytes) {
            // With the 8 MiB limit this prints 8.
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
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(memory, bytes.data(), size_t(bytes.size()));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero bytes or any other error ends the loop; the bytes still left then make the check
        // below fail.
        if (written <= 0)
            break;
        // A partial write moves the view on by what was written: 100 bytes with 60 written leaves
        // 40 for the next pass.
        bytes = bytes.sliced(written);
    }
    // Rewound so that a reader starts at the first byte instead of at end of file.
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
    // dup2 returns the new descriptor on success; descriptor 0 then refers to the same open file,
    // so the memory descriptor can be closed either way, and the copy on 0 does not carry the
    // close-on-exec flag.
    const bool replaced = ::dup2(memory, STDIN_FILENO) == STDIN_FILENO;
    ::close(memory);
    return replaced;
}

int runCommandLine(const QStringList &arguments, const QList<CommandGroup> &groups,
                   const std::function<QString()> &platformName)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    // value(0) gives an empty string when there are no arguments, which matches no group and ends
    // in the unknown-command message.
    const QString command = arguments.value(0);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        printUsage(out, groups);
        return exitOk;
    }
    if (command == QLatin1String("--version")) {
        out << "tesmor " << QCoreApplication::applicationVersion() << "\n";
        if (platformName)
            out << "desktop: " << platformName() << "\n";
        return exitOk;
    }
    for (const CommandGroup &group : groups) {
        // Names compare exactly and the first matching group wins; it gets the arguments without
        // its own name.
        if (command == QLatin1String(group.name))
            return group.run(arguments.mid(1));
    }
    err << "tesmor: unknown command \"" << command << "\"\n";
    printUsage(err, groups);
    return exitUsage;
}

} // namespace tesmor
