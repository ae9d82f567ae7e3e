// How ~/.ssh/config is read for a host, and which key files need a passphrase.

#include "storage/StorageError.h"
#include "storage/clients/sftp/Authentication.h"
#include "storage/clients/sftp/SshConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;
using namespace tesmor::sftp;

// Registers HostSettings with Qt's meta-type system so that the type can be held in a QVariant.
Q_DECLARE_METATYPE(tesmor::sftp::HostSettings)

namespace {

// Creates the missing parent directories first, so that paths such as ~/.ssh/conf.d/extra.conf can
// be written into a fresh home. The result of mkpath is ignored, and a failure there shows up as
// open() failing. Returns false if the file cannot be opened or if fewer bytes are written than
// given.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

// Each test function gets its own temporary home. The config under test is always
// home/.ssh/config, and load() is given that home so it can expand "~" and %d.
class TestSshConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    QString home() const { return m_home->path(); }
    QString config() const { return home() + QStringLiteral("/.ssh/config"); }

private Q_SLOTS:
    // Runs before every test function and every data row. Replacing the QTemporaryDir deletes the
    // previous home, so no file written by one row is seen by the next.
    void init() { m_home = std::make_unique<QTemporaryDir>(); }

    void settingsForAHost_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("included"); // ~/.ssh/conf.d/extra.conf
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("user");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QStringList>("identityFiles"); // "~" stands for the home here
        QTest::addColumn<QString>("proxyJump");         // hops as user@host:port, comma-separated

        // Traced for "work": the first block matches, so HostName expands %h to work.example.com.
        // Port 2222 and User alice come first, so they win over 23 and nobody. %r expands to the
        // chosen user, giving work_alice. IdentityFile accumulates instead of keeping the first
        // value, so "Host *" adds %d/.ssh/any with %d set to the home.
        const QByteArray alias = "# work\n"
                                 "Host work w\n"
                                 "    HostName %h.example.com\n"
                                 "    Port 2222\n"
                                 "    User alice\n"
                                 "    IdentityFile ~/.ssh/work_%r\n"
                                 "Host *\n"
                                 "    User nobody\n"
                                 "    Port 23\n"
                                 "    IdentityFile %d/.ssh/any\n";
        QTest::newRow("alias: first value wins, keys add up") << alias << QByteArray() << "work" << "work.example.com"
                                                               << "alice" << qint64(2222)
                                                               << QStringList{"~/.ssh/work_alice", "~/.ssh/any"} << "";
        QTest::newRow("second name of the same block") << alias << QByteArray() << "w" << "w.example.com" << "alice"
                                                        << qint64(2222) << QStringList{"~/.ssh/work_alice", "~/.ssh/any"} << "";
        // Only "Host *" matches, so there is no HostName and its User and Port apply.
        QTest::newRow("only the catch-all") << alias << QByteArray() << "other" << "" << "nobody" << qint64(23)
                                            << QStringList{"~/.ssh/any"} << "";
        // The keywords match whatever their case, a value may follow "=", and quotes keep the
        // space in "web host". The pattern Web* also matches "webserver" despite the different
        // case.
        QTest::newRow("names ignore case, '=' and quotes") << QByteArray("HOST Web*\n  hostname=\"web host\"\n  PORT = 2200\n")
                                                           << QByteArray() << "webserver" << "web host" << "" << qint64(2200)
                                                           << QStringList() << "";
        // *.lan matches, but the negated !printer.lan excludes the host, so the block sets nothing
        // and the port stays 0.
        QTest::newRow("negated pattern") << QByteArray("Host *.lan !printer.lan\n  User lan\n") << QByteArray()
                                         << "printer.lan" << "" << "" << qint64(0) << QStringList() << "";
        // "Match host" is tested against the HostName already resolved (db.internal), not against
        // the alias "db".
        QTest::newRow("Match host after HostName") << QByteArray("Host db\n  HostName db.internal\nMatch host *.internal\n  User ops\n")
                                                   << QByteArray() << "db" << "db.internal" << "ops" << qint64(0)
                                                   << QStringList() << "";
        // The exec criterion counts as not matching, so User stays empty.
        QTest::newRow("Match exec never runs a command") << QByteArray("Match exec \"touch /tmp/x\"\n  User ran\n") << QByteArray()
                                                         << "db" << "" << "" << qint64(0) << QStringList() << "";
        // The first hop gives no user or port and comes out as an empty user and port 0. Brackets
        // around the IPv6 address are removed and its port 2200 is kept.
        QTest::newRow("ProxyJump with two hops") << QByteArray("Host inner\n  ProxyJump bastion,ops@[::1]:2200\n")
                                                 << QByteArray() << "inner" << "" << "" << qint64(0) << QStringList()
                                                 << "@bastion:0,ops@::1:2200";
        // "none" is the first value seen, so it wins over the later bastion and yields no hops at
        // all.
        QTest::newRow("ProxyJump none") << QByteArray("Host inner\n  ProxyJump none\nHost *\n  ProxyJump bastion\n")
                                        << QByteArray() << "inner" << "" << "" << qint64(0) << QStringList() << "";
        // The glob is resolved under ~/.ssh and matches extra.conf. Its text takes effect where
        // the Include stands, ahead of the later "Host box", so early and 2022 win over late.
        QTest::newRow("Include, relative to ~/.ssh, with wildcards")
            << QByteArray("Include conf.d/*.conf\nHost box\n  User late\n") << QByteArray("Host box\n  User early\n  Port 2022\n")
            << "box" << "" << "early" << qint64(2022) << QStringList() << "";
        // An Include inside a Host block counts only when that block matches. "other" does not
        // match box, so nothing applies.
        QTest::newRow("Include inside a Host block applies to that host only")
            << QByteArray("Host box\n  Include conf.d/extra.conf\n") << QByteArray("User boxed\n") << "other" << ""
            << "" << qint64(0) << QStringList() << "";
    }

    void settingsForAHost()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, included);
        QFETCH(QString, host);
        QVERIFY(writeFile(config(), text));
        if (!included.isEmpty())
            QVERIFY(writeFile(home() + QStringLiteral("/.ssh/conf.d/extra.conf"), included));

        // Only the third argument is non-empty here. None of the rows expects "me" anywhere in the
        // results.
        const HostSettings settings = SshConfig::load(config(), home()).settingsFor(host, QString(), QStringLiteral("me"));
        QTEST(settings.hostName, "hostName");
        QTEST(settings.user, "user");
        QTEST(settings.port, "port");
        QFETCH(QStringList, identityFiles);
        // Turns each "~" in the expected paths into the real temporary home, since the loader
        // returns absolute paths.
        QCOMPARE(settings.identityFiles, identityFiles.replaceInStrings(QStringLiteral("~"), home()));
        QStringList hops;
        // Flattens the hops into the same "user@host:port,..." form as the data column. An empty
        // list joins to "", which matches the rows that have no jump.
        for (const JumpHop &hop : settings.proxyJump)
            hops << QStringLiteral("%1@%2:%3").arg(hop.user, hop.host).arg(hop.port);
        QTEST(hops.join(QLatin1Char(',')), "proxyJump");
    }

    // StrictHostKeyChecking "yes" maps to true and "accept-new" to false, with the optional still
    // set. UserKnownHostsFile takes several paths on one line, and ~ and %h are expanded in them.
    // IdentitiesOnly is false unless set.
    void hostKeyOptions()
    {
        QVERIFY(writeFile(config(), "Host strict\n  StrictHostKeyChecking yes\n  IdentitiesOnly yes\n"
                                    "  UserKnownHostsFile ~/.ssh/known_%h /etc/other\n"
                                    "Host *\n  StrictHostKeyChecking accept-new\n"));
        const SshConfig loaded = SshConfig::load(config(), home());
        const HostSettings strict = loaded.settingsFor(QStringLiteral("strict"), QString(), QString());
        QCOMPARE(strict.strictHostKeyChecking, std::optional(true));
        QVERIFY(strict.identitiesOnly);
        QCOMPARE(strict.userKnownHostsFiles, (QStringList{home() + QStringLiteral("/.ssh/known_strict"), "/etc/other"}));
        const HostSettings relaxed = loaded.settingsFor(QStringLiteral("else"), QString(), QString());
        QCOMPARE(relaxed.strictHostKeyChecking, std::optional(false));
        QVERIFY(!relaxed.identitiesOnly);
    }

    // A config file that does not exist is no error. It gives empty settings with port 0.
    void missingConfigIsEmpty()
    {
        const HostSettings settings = SshConfig::load(config(), home()).settingsFor(QStringLiteral("h"), QString(), QString());
        QVERIFY(settings.hostName.isEmpty() && settings.identityFiles.isEmpty() && settings.port == 0);
    }

    // A malformed line anywhere fails the whole load, naming its file and line, whichever host
    // is asked for.
    void malformedLines_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("included");
        QTest::addColumn<QString>("expected"); // FILE stands for the config, INCLUDED for the other

        QTest::newRow("port not a number") << QByteArray("Host a\n  HostName x\n  Port twenty\n") << QByteArray()
                                           << "FILE, line 3: \"twenty\" is not a port";
        // 70000 is above the largest TCP port, 65535.
        QTest::newRow("port out of range") << QByteArray("Port 70000\n") << QByteArray() << "FILE, line 1: \"70000\" is not a port";
        QTest::newRow("value missing") << QByteArray("Host a\n\n  IdentityFile\n") << QByteArray()
                                       << "FILE, line 3: IdentityFile needs a value";
        QTest::newRow("host without pattern") << QByteArray("Host\n") << QByteArray() << "FILE, line 1: Host needs a host pattern";
        QTest::newRow("open quotation") << QByteArray("Host a\n  HostName \"x\n") << QByteArray()
                                        << "FILE, line 2: a quotation mark is not closed";
        QTest::newRow("yes or no") << QByteArray("IdentitiesOnly maybe\n") << QByteArray()
                                   << "FILE, line 1: IdentitiesOnly takes yes or no, not \"maybe\"";
        QTest::newRow("bad jump host") << QByteArray("ProxyJump a:b\n") << QByteArray()
                                       << "FILE, line 1: \"a:b\" is not a jump host ([user@]host[:port])";
        QTest::newRow("unknown Match criterion") << QByteArray("Match colour blue\n") << QByteArray()
                                                 << "FILE, line 1: unknown Match criterion \"colour\"";
        // The included file is read at load time even though its block is for another host. The
        // error names that file and counts lines within it.
        QTest::newRow("in an included file, in a block of another host")
            << QByteArray("Host elsewhere\n  Include conf.d/extra.conf\n") << QByteArray("# fine\nPort x\n")
            << "INCLUDED, line 2: \"x\" is not a port";
        // The config includes itself, so the nesting limit is reached and the error is reported at
        // the Include line.
        QTest::newRow("a file that includes itself") << QByteArray("Include config\n") << QByteArray()
                                                     << "FILE, line 1: Include nested too deeply";
    }

    void malformedLines()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, included);
        QFETCH(QString, expected);
        QVERIFY(writeFile(config(), text));
        const QString includedFile = home() + QStringLiteral("/.ssh/conf.d/extra.conf");
        if (!included.isEmpty())
            QVERIFY(writeFile(includedFile, included));
        // Swaps the placeholders for the real paths of this row's temporary home.
        expected.replace(QStringLiteral("INCLUDED"), includedFile).replace(QStringLiteral("FILE"), config());
        try {
            SshConfig::load(config(), home());
            // Reached only if load() did not throw.
            QFAIL("a malformed config loaded");
        } catch (const StorageError &error) {
            QCOMPARE(error.message(), expected);
        }
    }

    void aliasesForCompletion()
    {
        // Expected result: "work" and "w" are kept, while the wildcard *.lan and the negated !x
        // are dropped. The second "Host work" is not listed twice. From the include, db? is
        // dropped as a pattern and backup is kept. "Match host y" adds nothing. The names stay in
        // the order they first appear.
        QVERIFY(writeFile(config(), "Host work w *.lan !x\nHost work\nInclude conf.d/*\nMatch host y\n"));
        QVERIFY(writeFile(home() + QStringLiteral("/.ssh/conf.d/a"), "Host db?\nHost backup\n"));
        QCOMPARE(SshConfig::load(config(), home()).aliases(), (QStringList{"work", "w", "backup"}));
    }

    void keysThatNeedAPassphrase_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<bool>("damaged"); // cut after its first line
        QTest::addColumn<bool>("encrypted");
        QTest::newRow("OpenSSH format") << "plain-openssh" << false << false;
        QTest::newRow("OpenSSH format, encrypted") << "encrypted-openssh" << false << true;
        // A damaged key is not mistaken for an encrypted one (loading it then fails clearly).
        QTest::newRow("OpenSSH format, damaged") << "encrypted-openssh" << true << false;
        QTest::newRow("PEM") << "plain-pem" << false << false;
        QTest::newRow("PEM, encrypted") << "encrypted-pem" << false << true;
        QTest::newRow("PKCS#8, encrypted") << "encrypted-pkcs8" << false << true;
    }

    void keysThatNeedAPassphrase()
    {
        QFETCH(QString, fixture);
        // TESMOR_TEST_DATA is a path macro that the build supplies to the test.
        QFile file(QStringLiteral(TESMOR_TEST_DATA "/ssh/") + fixture);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QFETCH(bool, damaged);
        QByteArray contents = file.readAll();
        if (damaged)
            contents = contents.left(contents.indexOf('\n') + 20) + "\n-----END OPENSSH PRIVATE KEY-----\n";
        QTEST(keyNeedsPassphrase(contents), "encrypted");
    }
};

QTEST_GUILESS_MAIN(TestSshConfig)
#include "tst_sshconfig.moc"
