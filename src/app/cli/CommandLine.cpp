#include "app/cli/CommandLine.h"

#include <QCoreApplication>
#include <QTextStream>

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

int runCommandLine(const QStringList &arguments, const QList<CommandGroup> &groups,
                   const std::function<QString()> &platformName)
{
    QTextStream out(stdout);
    QTextStream err(stderr);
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
        if (command == QLatin1String(group.name))
            return group.run(arguments.mid(1));
    }
    err << "tesmor: unknown command \"" << command << "\"\n";
    printUsage(err, groups);
    return exitUsage;
}

} // namespace tesmor
