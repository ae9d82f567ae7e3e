#include "platform/tools/CommandLineRegionCapture.h"

#include "async/RunOn.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace tesmor {

namespace {

int openPidfd(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Starts the program and waits until it ends or `stopSignal` becomes readable, in which case it
// is ended first. Answers its exit status; none when it could not start or a signal ended it.
std::optional<int> runToEnd(const QStringList &commandLine, int stopSignal)
{
    std::vector<QByteArray> encoded;
    for (const QString &argument : commandLine)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;

    // A pidfd names exactly this child, so ending it can never hit a process that reused its id.
    const int pidfd = openPidfd(pid);
    if (pidfd >= 0) {
        pollfd watched[2] = {{pidfd, POLLIN, 0}, {stopSignal, POLLIN, 0}};
        while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
        }
        if (!(watched[0].revents & POLLIN) && (watched[1].revents & POLLIN))
            ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0);
        ::close(pidfd);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

} // namespace

CommandLineRegionCapture::CommandLineRegionCapture(CommandSource command)
    : m_command(std::move(command))
    , m_stopSignal(::eventfd(0, EFD_CLOEXEC))
{
}

CommandLineRegionCapture::~CommandLineRegionCapture()
{
    if (m_stopSignal >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_stopSignal, &one, sizeof one);
    }
    m_worker.waitForDone();
    if (m_stopSignal >= 0)
        ::close(m_stopSignal);
}

QStringList CommandLineRegionCapture::withFile(const QStringList &commandLine, const QString &path)
{
    QStringList arguments;
    for (QString argument : commandLine)
        arguments.append(argument.replace(QLatin1String("{file}"), path));
    return arguments;
}

QCoro::Task<RegionCapture::Outcome> CommandLineRegionCapture::capture(QString pngPath)
{
    const std::optional<QStringList> command = m_command();
    if (!command || command->isEmpty())
        co_return Outcome::unavailable;
    const QStringList arguments = withFile(*command, pngPath);
    // A named lambda handed over by move: GCC 12 destroys a temporary one in a co_await twice.
    auto run = [arguments, stopSignal = m_stopSignal] { return runToEnd(arguments, stopSignal); };
    const std::optional<int> status = co_await runOn(&m_worker, std::move(run));
    co_return status == 0 ? Outcome::finished : Outcome::cancelled;
}

} // namespace tesmor
