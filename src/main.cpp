// The composition root: builds the platform services, injects them, runs the app or the CLI.
#include "app/cli/CommandLine.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tesmor"));
    QCoreApplication::setApplicationName(QStringLiteral("Tesmor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESMOR_VERSION));
    return tesmor::runCommandLine(app.arguments().mid(1), {});
}
