#pragma once

// Shared by the benchmarks that run the tray application with a history: process figures, clip
// texts, and a private home in which Tesmor unlocks without asking.
#include "crypto/VaultKey.h"
#include "history/UnlockGate.h"
#include "platform/proc/ProcBootClock.h"
#include "platform/secretservice/SecretServiceKeyStore.h"

#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

namespace {

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A field of /proc/PID/status in MiB ("VmRSS", "VmHWM").
double statusMegabytes(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qsizetype(qstrlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Words of random letters with spaces and line breaks, like a long text someone copied.
QByteArray clipText(int number, int characters)
{
    QByteArray text = QByteArray("clip ") + QByteArray::number(number).rightJustified(3, '0') + ' ';
    text.reserve(characters);
    auto *random = QRandomGenerator::global();
    while (text.size() < characters) {
        const int word = 1 + int(random->bounded(9));
        for (int i = 0; i < word && text.size() < characters - 1; ++i)
            text += char('a' + random->bounded(26));
        text += random->bounded(12) == 0 ? '\n' : ' ';
    }
    text.back() = '.';
    return text;
}

// Data, settings and runtime folders in `home`, with what an unlock leaves behind: the vault key
// (given where the caller writes a vault beforehand) in the keyring and this boot marked, so that
// every start unlocks silently.
QProcessEnvironment unlockedTesmorEnvironment(const QTemporaryDir &home, const tesmor::VaultKey &key = tesmor::VaultKey::generate())
{
    for (const char *folder : {"data", "config/Tesmor", "runtime"})
        QDir().mkpath(home.filePath(QLatin1String(folder)));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    tesmor::SecretServiceKeyStore().save(key);
    QSettings(home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
        .setValue(QLatin1String(tesmor::UnlockGate::bootTimeSetting), *tesmor::ProcBootClock().bootTime());
    return env;
}

// The tray application and its commands, run with one binary and environment.
class TesmorProcesses {
public:
    TesmorProcesses(QString binary, QProcessEnvironment env) : m_binary(std::move(binary)), m_env(std::move(env)) {}

    // Runs a command to its end; the benchmark stops when it fails.
    void run(const QStringList &arguments, QByteArray *out = nullptr) const
    {
        QProcess command;
        command.setProcessEnvironment(m_env);
        command.start(m_binary, arguments);
        if (!command.waitForFinished(120'000) || command.exitCode() != 0)
            qFatal("tesmor %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))), command.readAllStandardError().constData());
        if (out)
            *out = command.readAllStandardOutput();
    }

    // Starts the tray application and `clock` with it.
    void launch(QProcess &tray, QElapsedTimer &clock) const
    {
        QFile::remove(socket());
        tray.setProcessEnvironment(m_env);
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        clock.start();
        tray.start(m_binary, {});
    }

    // A command sent before the instance listens would run on its own instead of asking it.
    void waitUntilListening(const QElapsedTimer &clock) const
    {
        while (!QFile::exists(socket())) {
            if (clock.elapsed() > 30'000)
                qFatal("the tray application did not start");
            QThread::msleep(2);
        }
    }

    void quit(QProcess &tray) const
    {
        run({QStringLiteral("quit")});
        if (!tray.waitForFinished(60'000))
            qFatal("the tray application did not quit");
    }

private:
    QString socket() const { return m_env.value(QStringLiteral("XDG_RUNTIME_DIR")) + QStringLiteral("/com.vorlake.Tesmor.socket"); }

    QString m_binary;
    QProcessEnvironment m_env;
};

} // namespace
