// What `tesmor` starts as: a command the running tray application takes is handed to it from
// here, so that it costs no more than Qt Core to start; everything else (the tray application's
// own start, commands that run in this process, --help) goes to the full program, which takes over
// this process with the same arguments, environment and standard streams.
#include "launch/CoreDumps.h"
#include "launch/HandOver.h"
#include "launch/Programs.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace tesmor;

int main(int argc, char *argv[])
{
    disableCoreDumps(); // what is read of standard input may be a site's password
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (const std::optional<int> status = handOver(arguments))
        return *status;
    std::fflush(nullptr);
    const QByteArray program = QFile::encodeName(fullProgram());
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "tesmor: cannot start %s: %s\n", program.constData(), std::strerror(errno));
    return exitFailed;
}
