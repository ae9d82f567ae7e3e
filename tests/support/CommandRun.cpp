/*
 * Helpers for tests that run the program as a child process. One builds an environment that points
 * HOME and the XDG folders into a test folder. One runs a command with typed input and collects
 * its exit code and both outputs, and one reads the text of each item from a JSON list. The last
 * clears the stored vault key item with secret-tool.
 */
#include "support/CommandRun.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

QProcessEnvironment userHomeEnvironment(const QString &home)
{
    const QDir folder(home);
    const QString runtime = folder.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    // The runtime folder is made owner-only, as XDG_RUNTIME_DIR expects.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), folder.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), folder.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

QStringList historyTextsOf(const QByteArray &listJson)
{
    QStringList texts;
    for (const QJsonValue &item : QJsonDocument::fromJson(listJson).array())
        texts.append(item.toObject().value(QLatin1String("text")).toString());
    return texts;
}

CommandRun runCommand(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                      const QByteArray &typed, bool onTerminal)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // On a terminal the command runs under script, so the program sees a pseudo-terminal. Each
    // argument is wrapped in single quotes for the shell that script starts.
    if (onTerminal) {
        QStringList command{program};
        for (const QString &argument : arguments)
            command << QLatin1Char('\'') + argument + QLatin1Char('\'');
        process.start(QStringLiteral("script"), {QStringLiteral("-qec"), command.join(QLatin1Char(' ')), QStringLiteral("/dev/null")});
    } else {
        process.start(program, arguments);
    }
    // An empty CommandRun means the process didn't start within ten seconds or ran past sixty.
    if (!process.waitForStarted(10'000))
        return {};
    process.write(typed);
    // Closing stdin after the typed bytes lets a program that reads to end of input go on.
    process.closeWriteChannel();
    if (!process.waitForFinished(60'000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A process that crashes reports -1 instead of an exit code.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

void clearVaultKeyItem()
{
    QProcess::execute(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("service"),
                                                      QStringLiteral("com.vorlake.Tesmor"), QStringLiteral("account"),
                                                      QStringLiteral("vault-aes-key-v2")});
}
