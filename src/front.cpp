// What `tesmor` starts as: a command the running tray application takes is handed to it from
// here, so that it costs no more than Qt Core to start; everything else (the tray application's
// own start, commands that run in this process, --help) goes to the full program, which takes over
// this process with the same arguments, environment and standard streams.
#include "launch/CoreDumps.h"
#include "launch/HandOver.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

using namespace tesmor;

namespace {

// The full program: next to this one in the build tree, in its libexec folder once installed.
std::string fullProgram()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return TESMOR_FULL_PROGRAM_FROM_BINDIR;
    std::string folder(self, size_t(length));
    folder.erase(folder.rfind('/') + 1);
    const std::string sibling = folder + "tesmor-app";
    return ::access(sibling.c_str(), X_OK) == 0 ? sibling : folder + TESMOR_FULL_PROGRAM_FROM_BINDIR;
}

} // namespace

int main(int argc, char *argv[])
{
    disableCoreDumps(); // what is read of standard input may be a site's password
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<int> status = handOver(arguments))
        return *status;
    std::fflush(nullptr);
    const std::string program = fullProgram();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "tesmor: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return exitFailed;
}
