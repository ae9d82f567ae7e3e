// SFTP logins as OpenSSH users have them: keys, passphrases, the agent, keyboard-interactive
// prompts, ~/.ssh/config aliases and jump hosts, host keys shared with ~/.ssh/known_hosts. Against
// the OpenSSH servers of tests/peers/sshd.sh; HOME is a folder of each test.
#include "storage/StorageError.h"
#include "storage/clients/sftp/SftpClient.h"
#include "storage/clients/sftp/SftpTesting.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace tesmor;

using sftp_testing::failureOf;
using sftp_testing::readAll;

namespace {

// The host every site dials; known_hosts records name it as "[host]:port".
const QString loopback = QStringLiteral("127.0.0.1");

// Makes the parent folders first; that result is not checked, so a failure there shows up as the
// open failing. The file is truncated and left owner-only (0600), the mode OpenSSH expects of
// private keys.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size()
        && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

// What a server's log gained while `operation` ran.
QByteArray logDuring(const QString &log, const std::function<void()> &operation)
{
    const qint64 before = QFileInfo(log).size();
    operation();
    return readAll(log).mid(before);
}

} // namespace

// Each test gets a fresh HOME with an empty .ssh folder. Every host-key approval and login
// question is recorded in m_newHosts and m_asked, which init() clears.
class TestSftpLogin : public QObject {
    Q_OBJECT

    QString m_user, m_password, m_keyEd25519, m_keyRsa, m_passphrase, m_keysHostKey, m_keysFingerprint, m_keysLog,
        m_jumpHostKey, m_jumpLog, m_otherHostKey, m_mainFingerprint;
    // Read in initTestCase(); an unset jump or other port reads as 0.
    int m_keysPort = 0, m_jumpPort = 0, m_otherPort = 0;
    std::unique_ptr<QTemporaryDir> m_scratch;
    QList<LoginQuestion> m_asked;
    QList<NewHostKey> m_newHosts;

    // The folder itself is made by init(), which creates .ssh inside it.
    QString home() const { return m_scratch->filePath(QStringLiteral("home")); }
    QString inHome(const QString &path) const { return home() + QLatin1Char('/') + path; }

    // The key server's address as the site names it, with the key given.
    StorageSite keySite(const QString &keyFile = QString()) const
    {
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.host = loopback;
        site.port = m_keysPort;
        site.username = m_user;
        site.keyFile = keyFile;
        return site;
    }

    // As the factory makes them, with the test's HOME; questions are recorded and answered by `answer`.
    SftpOptions options(std::function<std::optional<QString>(const LoginQuestion &)> answer = {})
    {
        SftpOptions options;
        options.home = home();
        options.sshConfig = inHome(QStringLiteral(".ssh/config"));
        options.knownHosts = {m_scratch->filePath(QStringLiteral("data/known_hosts")), inHome(QStringLiteral(".ssh/known_hosts"))};
        options.approveNewHostKey = [this](const NewHostKey &key) {
            m_newHosts.append(key);
            return true;
        };
        if (answer) {
            // `answer` is copied into the lambda, but the functions the tests pass capture their
            // own locals by reference. The options must therefore not outlive the test that made
            // them.
            options.askLogin = [this, answer](const LoginQuestion &question) {
                m_asked.append(question);
                return answer(question);
            };
        }
        return options;
    }

    // Lists the login folder: a login that worked.
    static void listHome(const StorageSite &site, const SftpOptions &options)
    {
        SftpClient client(site, options);
        client.list(QStringLiteral("."));
    }

    // Records for the key server and the jump server. Writing this into ~/.ssh/known_hosts means
    // neither host is new.
    QByteArray knownHostsOfPeers() const
    {
        return QStringLiteral("[127.0.0.1]:%1 %2\n[127.0.0.1]:%3 %4\n")
            .arg(m_keysPort)
            .arg(m_keysHostKey)
            .arg(m_jumpPort)
            .arg(m_jumpHostKey)
            .toUtf8();
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_SSHD_KEYS_PORT", keysPort);
        m_keysPort = keysPort.toInt();
        m_jumpPort = qEnvironmentVariableIntValue("TESMOR_SSHD_JUMP_PORT");
        m_otherPort = qEnvironmentVariableIntValue("TESMOR_SSHD_OTHER_PORT");
        m_user = qEnvironmentVariable("TESMOR_SSHD_USER");
        m_password = qEnvironmentVariable("TESMOR_SSHD_PASS");
        m_keyEd25519 = qEnvironmentVariable("TESMOR_SSHD_KEY_ED25519");
        m_keyRsa = qEnvironmentVariable("TESMOR_SSHD_KEY_RSA");
        m_passphrase = qEnvironmentVariable("TESMOR_SSHD_KEY_RSA_PASSPHRASE");
        m_keysHostKey = qEnvironmentVariable("TESMOR_SSHD_KEYS_HOST_KEY");
        m_keysFingerprint = qEnvironmentVariable("TESMOR_SSHD_KEYS_FINGERPRINT");
        m_keysLog = qEnvironmentVariable("TESMOR_SSHD_KEYS_LOG");
        m_jumpHostKey = qEnvironmentVariable("TESMOR_SSHD_JUMP_HOST_KEY");
        m_jumpLog = qEnvironmentVariable("TESMOR_SSHD_JUMP_LOG");
        m_otherHostKey = qEnvironmentVariable("TESMOR_SSHD_HOST_KEY"); // the main server's
        m_mainFingerprint = qEnvironmentVariable("TESMOR_SSHD_FINGERPRINT");
        // A developer's own agent must not log the tests in.
        qunsetenv("SSH_AUTH_SOCK");
    }

    // Every test writes its config, keys and known_hosts under this fresh HOME.
    void init()
    {
        m_scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(inHome(QStringLiteral(".ssh"))));
        m_asked.clear();
        m_newHosts.clear();
    }

    void logsInWithAKey_data()
    {
        QTest::addColumn<QString>("keyFile");   // the site's; KEY: the ed25519 key, RSA: the encrypted one
        QTest::addColumn<QString>("copyKeyTo"); // the ed25519 key is copied there in HOME (without its .pub)
        QTest::addColumn<QByteArray>("config"); // ~/.ssh/config; PORT and USER are filled in
        QTest::addColumn<QString>("host");      // empty: 127.0.0.1 on the key server's port
        QTest::addColumn<bool>("passphrase");   // the RSA key's passphrase is asked for

        // The key file is given by absolute path.
        QTest::newRow("ed25519 key file of the site") << "KEY" << "" << QByteArray() << "" << false;
        // A "~" in the site's key file must expand to the test's HOME, not the real one.
        QTest::newRow("site key under ~") << "~/keys/mine" << "keys/mine" << QByteArray() << "" << false;
        // With no key file at all, the default ~/.ssh/id_ed25519 is found.
        QTest::newRow("OpenSSH's default key file") << "" << ".ssh/id_ed25519" << QByteArray() << "" << false;
        // Host, port, user and key all come from the config's "box" block.
        QTest::newRow("alias of ~/.ssh/config with its IdentityFile")
            << "" << ".ssh/work_key"
            << QByteArray("Host box\n  HostName 127.0.0.1\n  Port PORT\n  User USER\n  IdentityFile ~/.ssh/work_key\n") << "box"
            << false;
        QTest::newRow("encrypted RSA key in PEM format") << "RSA" << "" << QByteArray() << "" << true;
    }

    void logsInWithAKey()
    {
        QFETCH(QString, keyFile);
        QFETCH(QString, copyKeyTo);
        QFETCH(QByteArray, config);
        QFETCH(QString, host);
        QFETCH(bool, passphrase);
        if (!copyKeyTo.isEmpty())
            QVERIFY(writeAll(inHome(copyKeyTo), readAll(m_keyEd25519)));
        // Rows without config write an empty file, so ~/.ssh/config always exists.
        config.replace("PORT", QByteArray::number(m_keysPort)).replace("USER", m_user.toUtf8());
        QVERIFY(writeAll(inHome(QStringLiteral(".ssh/config")), config));
        keyFile.replace(QStringLiteral("KEY"), m_keyEd25519).replace(QStringLiteral("RSA"), m_keyRsa);
        StorageSite site = keySite(keyFile);
        // Port 0 and an empty user name leave both to the config block for the alias.
        if (!host.isEmpty()) {
            site.host = host;
            site.port = 0;
            site.username.clear();
        }

        // Every question gets the passphrase, so rows with unencrypted keys pass only if nobody is
        // asked at all.
        const QString failure = failureOf([&] { listHome(site, options([&](const LoginQuestion &) { return m_passphrase; })); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(m_asked.size(), passphrase ? 1 : 0);
        if (passphrase) {
            // The title names the key's path, and echo is off for the secret.
            QCOMPARE(m_asked[0].title, QStringLiteral("Passphrase for %1").arg(m_keyRsa));
            QVERIFY(!m_asked[0].echo);
        }
        // known_hosts names the address dialled, not the alias.
        QCOMPARE(m_newHosts.size(), 1);
        QCOMPARE(m_newHosts[0].host, QStringLiteral("[127.0.0.1]:%1").arg(m_keysPort));
    }

    void passphraseProblems_data()
    {
        QTest::addColumn<bool>("canAsk");
        QTest::addColumn<QString>("answer"); // NONE: cancelled
        QTest::addColumn<int>("questions");
        QTest::addColumn<QString>("expected"); // KEY stands for the key's path

        // Without askLogin, the encrypted key fails without any question being asked.
        QTest::newRow("nobody to ask") << false << "" << 0 << "The key KEY needs its passphrase";
        // Three wrong answers are expected before the client gives up.
        QTest::newRow("wrong three times") << true << "wrong" << 3 << "wrong passphrase for KEY";
        // A cancelled question must end the login after one question, not retry.
        QTest::newRow("cancelled") << true << "NONE" << 1 << "no passphrase was given for KEY";
    }

    void passphraseProblems()
    {
        QFETCH(bool, canAsk);
        QFETCH(QString, answer);
        QFETCH(QString, expected);
        expected.replace(QStringLiteral("KEY"), m_keyRsa);
        // Returning std::nullopt stands for the user cancelling the question.
        SftpOptions options = canAsk ? this->options([&](const LoginQuestion &) -> std::optional<QString> {
            return answer == QLatin1String("NONE") ? std::nullopt : std::optional(answer);
        })
                                     : this->options();
        const QString failure = failureOf([&] { listHome(keySite(m_keyRsa), options); });
        QVERIFY2(failure.contains(expected), qPrintable(failure));
        QTEST(int(m_asked.size()), "questions");
        if (m_asked.size() > 1) // a retry says why it asks again
            QCOMPARE(m_asked[1].instruction, QStringLiteral("Wrong passphrase, try again."));
    }

    // The agent holds the only usable key. The same login is tried once without SSH_AUTH_SOCK and
    // once with it pointing at this agent.
    void logsInThroughTheAgent()
    {
        const QString socket = m_scratch->filePath(QStringLiteral("agent.sock"));
        QProcess agent;
        // ssh-agent runs in the foreground (-D) on the given socket (-a), so terminating the
        // QProcess ends it.
        agent.start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
        const auto endAgent = qScopeGuard([&] {
            agent.terminate(); // SIGTERM to the agent this test started
            agent.waitForFinished();
        });
        QVERIFY(agent.waitForReadyRead(10000)); // it prints its socket once it listens
        QProcess add;
        // SSH_AUTH_SOCK is set only in ssh-add's environment; this process keeps it unset until
        // qputenv below.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {m_keyEd25519});
        QVERIFY(add.waitForFinished(10000));
        QCOMPARE(add.exitCode(), 0);

        // No key file anywhere: without the agent, nothing can log in.
        const QString without = failureOf([&] { listHome(keySite(), options()); });
        QVERIFY2(without.contains(QStringLiteral("The server offers no login")), qPrintable(without));
        qputenv("SSH_AUTH_SOCK", QFile::encodeName(socket));
        // Declared after endAgent, so the variable is unset before the agent is stopped.
        const auto unset = qScopeGuard([] { qunsetenv("SSH_AUTH_SOCK"); });
        const QString with = failureOf([&] { listHome(keySite(), options()); });
        QVERIFY2(with.isEmpty(), qPrintable(with));
    }

    void answersKeyboardInteractivePrompts()
    {
        // The other server asks through PAM; a site without a password shows the prompt to the user.
        StorageSite site = keySite();
        // The other server asks for the password through keyboard-interactive prompts.
        site.port = m_otherPort;
        site.secret.clear();
        const QString failure = failureOf([&] { listHome(site, options([&](const LoginQuestion &) { return m_password; })); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(m_asked.size(), 1);
        QVERIFY2(m_asked[0].prompt.contains(QStringLiteral("Password")), qPrintable(m_asked[0].prompt));
        // The prompt text comes from the server and must be shown with echo off.
        QVERIFY(!m_asked[0].echo);

        // With nobody to ask and no password, nothing is tried.
        const QString unanswered = failureOf([&] { listHome(site, options()); });
        QVERIFY2(unanswered.contains(QStringLiteral("The server offers no login")), qPrintable(unanswered));
    }

    // The second row lists the jump host twice, so the jump host forwards once to itself before
    // forwarding to the target.
    void jumpsThroughJumpHosts_data()
    {
        QTest::addColumn<QString>("proxyJump");
        QTest::addColumn<int>("hopsToTheJumpHost"); // connections the jump host forwards to itself
        QTest::newRow("one hop") << "jumphost" << 0;
        QTest::newRow("two hops") << "jumphost,jumphost" << 1;
    }

    void jumpsThroughJumpHosts()
    {
        QFETCH(QString, proxyJump);
        QFETCH(int, hopsToTheJumpHost);
        // The jump host's block comes through an Include, as many users keep them.
        QVERIFY(writeAll(inHome(QStringLiteral(".ssh/config")),
                         QStringLiteral("Include conf.d/*.conf\n"
                                        "Host target\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n"
                                        "  ProxyJump %4\n")
                             .arg(m_keysPort)
                             .arg(m_user, m_keyEd25519, proxyJump)
                             .toUtf8()));
        QVERIFY(writeAll(inHome(QStringLiteral(".ssh/conf.d/jump.conf")),
                         QStringLiteral("Host jumphost\n  HostName 127.0.0.1\n  Port %1\n  User %2\n  IdentityFile %3\n")
                             .arg(m_jumpPort)
                             .arg(m_user, m_keyEd25519)
                             .toUtf8()));
        // Both hosts are known beforehand, so an empty m_newHosts shows that each hop checked its
        // key against this file.
        QVERIFY(writeAll(inHome(QStringLiteral(".ssh/known_hosts")), knownHostsOfPeers()));
        StorageSite site = keySite();
        // The alias's block supplies the port and user, and its ProxyJump supplies the route.
        site.host = QStringLiteral("target");
        site.port = 0;
        site.username.clear();

        QString failure;
        const QByteArray log = logDuring(m_jumpLog, [&] { failure = failureOf([&] { listHome(site, options()); }); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(m_newHosts.isEmpty()); // every hop's key was known
        const auto forwards = [&](int port) {
            return int(log.count(QStringLiteral("target 127.0.0.1 port %1").arg(port).toUtf8()));
        };
        // Exactly one forward reaches the key server in both rows.
        QVERIFY2(forwards(m_keysPort) == 1, log.constData());
        QCOMPARE(forwards(m_jumpPort), hopsToTheJumpHost);
    }

    void trustsHashedEntriesOfTheUsersKnownHosts()
    {
        const QString knownHosts = inHome(QStringLiteral(".ssh/known_hosts"));
        QVERIFY(writeAll(knownHosts, knownHostsOfPeers()));
        QProcess hash;
        // ssh-keygen -H rewrites the file in place with hashed host names, whose records start
        // with "|1|".
        hash.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-H"), QStringLiteral("-f"), knownHosts});
        QVERIFY(hash.waitForFinished(10000));
        QCOMPARE(hash.exitCode(), 0);
        QVERIFY(readAll(knownHosts).startsWith("|1|"));

        const QString failure = failureOf([&] { listHome(keySite(m_keyEd25519), options()); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // The hashed records matched, so nobody was asked and nothing was recorded in the client's
        // own file.
        QVERIFY(m_newHosts.isEmpty());
        QVERIFY(!QFileInfo::exists(m_scratch->filePath(QStringLiteral("data/known_hosts"))));
    }

    void refusesAChangedKeyBeforeAnyLogin()
    {
        // Line 2 holds another server's key for the key server's address.
        const QString knownHosts = inHome(QStringLiteral(".ssh/known_hosts"));
        // The main server's key recorded under the key server's address, after a comment line, so
        // the record is the file's second line.
        const QByteArray stale = QStringLiteral("# mine\n[127.0.0.1]:%1 %2\n").arg(m_keysPort).arg(m_otherHostKey).toUtf8();
        QVERIFY(writeAll(knownHosts, stale));
        QString failure;
        const QByteArray refusedLog = logDuring(m_keysLog, [&] {
            failure = failureOf([&] { listHome(keySite(m_keyEd25519), options()); });
        });
        QVERIFY2(failure.contains(QStringLiteral("host key of 127.0.0.1:%1 has changed").arg(m_keysPort)), qPrintable(failure));
        QVERIFY2(failure.contains(QStringLiteral("ssh-ed25519 key %1").arg(m_keysFingerprint)), qPrintable(failure));
        // The message must name the file and line of the stale record, and that record's
        // fingerprint, which is the main server's.
        QVERIFY2(failure.contains(QStringLiteral("%1:2 records the ssh-ed25519 key %2").arg(knownHosts, m_mainFingerprint)),
                 qPrintable(failure));
        QCOMPARE(readAll(knownHosts), stale); // never written
        QVERIFY(m_newHosts.isEmpty());

        // The right key logs in, and the server's log names the user only for that login.
        QVERIFY(writeAll(knownHosts, knownHostsOfPeers()));
        // The same login with the right record; the log must show the accepted publickey login.
        const QByteArray acceptedLog = logDuring(m_keysLog, [&] { listHome(keySite(m_keyEd25519), options()); });
        QVERIFY2(acceptedLog.contains("Accepted publickey for " + m_user.toUtf8()), acceptedLog.constData());
        // The refused attempt's log never names the user, so no login was tried before the key
        // check failed.
        QVERIFY2(!refusedLog.contains(m_user.toUtf8()), refusedLog.constData());
    }

    void strictHostKeyCheckingRefusesAnUnknownHost()
    {
        // Applies to every host, so the unknown key server is refused instead of being approved.
        QVERIFY(writeAll(inHome(QStringLiteral(".ssh/config")), "Host *\n  StrictHostKeyChecking yes\n"));
        const QString failure = failureOf([&] { listHome(keySite(m_keyEd25519), options()); });
        QVERIFY2(failure.contains(QStringLiteral("StrictHostKeyChecking")), qPrintable(failure));
        QVERIFY(m_newHosts.isEmpty()); // nobody was asked
        QVERIFY(!QFileInfo::exists(m_scratch->filePath(QStringLiteral("data/known_hosts"))));
    }

    void malformedConfigDialsNothing()
    {
        // "Port none" is on the config's second line, and the message must name the file and that
        // line.
        QVERIFY(writeAll(inHome(QStringLiteral(".ssh/config")), "Host *\n  Port none\n"));
        const QString failure = failureOf([&] { listHome(keySite(m_keyEd25519), options()); });
        QCOMPARE(failure, QStringLiteral("%1, line 2: \"none\" is not a port").arg(inHome(QStringLiteral(".ssh/config"))));
        // No host key was ever offered for approval, so nothing was dialled.
        QVERIFY(m_newHosts.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSftpLogin)
#include "tst_sftplogin.moc"
