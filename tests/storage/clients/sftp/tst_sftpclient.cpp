// The SFTP client against the OpenSSH servers of tests/peers/sshd.sh.
#include "StallingProxy.h"
#include "storage/StorageError.h"
#include "storage/clients/sftp/SftpClient.h"
#include "storage/clients/sftp/SftpTesting.h"
#include "support/Peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>

#include <unistd.h>

using namespace tesmor;

using sftp_testing::failureOf;
using sftp_testing::readAll;

namespace {

const QString loopback = QStringLiteral("127.0.0.1");

// Fills `size` bytes that are the same on every run for a given size, because the generator is
// seeded with the size itself. fillRange writes whole 32-bit words, and the loop below fills the 0
// to 3 bytes left over. For example, size 17 gets four random words covering bytes 0 to 15, and
// byte 16 is set to char(16).
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    // The start index rounds the size down to a multiple of four, so a size of 0 to 3 skips
    // fillRange's words entirely and only this loop writes.
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

// Permission bits as `ls` shows them: Qt adds the current user's bits for its own files.
QFileDevice::Permissions modeOf(const QString &path)
{
    // Masking the User bits leaves only the Owner, Group and Other bits that the file mode holds.
    // A 0600 file therefore compares equal to ReadOwner | WriteOwner and nothing more.
    return QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

// Returns false if the file cannot be opened or the write comes up short. Opening WriteOnly
// truncates an existing file, so a second call with shorter bytes leaves only those bytes.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A trailing slash on folders lets one list comparison check both the order and the kind of each
// item. For example, a folder "Alpha" and a file "A.txt" become "Alpha/" and "A.txt".
QStringList namesOf(const QList<RemoteItem> &items)
{
    QStringList names;
    for (const RemoteItem &item : items)
        names << item.name + (item.isDir ? QStringLiteral("/") : QString());
    return names;
}

} // namespace

// The servers run on this machine, so a remote path is also a local path. The tests read, link and
// chmod the server's files directly with QFile to check what the client did. Each test gets a
// fresh scratch folder and a fresh remote folder in init().
class TestSftpClient : public QObject {
    Q_OBJECT

private:
    // Read once from the environment in initTestCase(). m_hostKey is the text that follows
    // "[host]:port " in a known_hosts record, and the other port is the second server, which
    // offers only keyboard-interactive.
    QString m_user, m_password, m_root, m_hostKey, m_fingerprint, m_otherFingerprint;
    int m_port = 0;
    int m_otherPort = 0;
    std::unique_ptr<QTemporaryDir> m_scratch; // known_hosts files and local files of one test
    QString m_remote;                         // this test's own folder on the server
    // Incremented by every init(), so each data row of one test function gets its own remote
    // folder.
    int m_testNumber = 0;

    // Valid only after init() has made m_scratch; the named file or folder need not exist.
    QString scratch(const QString &name) const { return m_scratch->filePath(name); }

    // A password login to the loopback host on `port`. Tests pass a StallingProxy's port here to
    // put the proxy between client and server.
    StorageSite site(int port) const
    {
        StorageSite site = StorageSite::blank(StorageKind::sftp);
        site.host = loopback;
        site.port = port;
        site.username = m_user;
        site.secret = m_password;
        return site;
    }

    // The first file is the one the client records new hosts in, and the second stands for the
    // user's own known_hosts. Both are absent in a fresh scratch folder until a test or a
    // connection writes them.
    SftpOptions options() const
    {
        SftpOptions options;
        options.knownHosts = {scratch(QStringLiteral("data/known_hosts")), scratch(QStringLiteral("ssh/known_hosts"))};
        return options;
    }

    // A new client on each call. Because all clients of one test share these known_hosts files, a
    // host recorded by one client is already known to the next.
    std::unique_ptr<SftpClient> client(const StorageSite &site) const
    {
        return std::make_unique<SftpClient>(site, options());
    }
    std::unique_ptr<SftpClient> client() const { return client(site(m_port)); }

private Q_SLOTS:
    // Only the main port goes through TESMOR_REQUIRE_PEER. The other variables are read as they
    // are, and an unset port reads as 0.
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_SSHD_PORT", port);
        m_port = port.toInt();
        m_otherPort = qEnvironmentVariableIntValue("TESMOR_SSHD_OTHER_PORT");
        m_user = qEnvironmentVariable("TESMOR_SSHD_USER");
        m_password = qEnvironmentVariable("TESMOR_SSHD_PASS");
        m_root = qEnvironmentVariable("TESMOR_SSHD_ROOT");
        m_hostKey = qEnvironmentVariable("TESMOR_SSHD_HOST_KEY");
        m_fingerprint = qEnvironmentVariable("TESMOR_SSHD_FINGERPRINT");
        m_otherFingerprint = qEnvironmentVariable("TESMOR_SSHD_OTHER_FINGERPRINT");
    }

    // Replacing m_scratch destroys the previous QTemporaryDir, which removes the last test's local
    // files. The remote folder is root/function-pid-number, for example /srv/run/roundTrips-4242-3
    // for the third test of process 4242.
    void init()
    {
        m_scratch = std::make_unique<QTemporaryDir>();
        // Every test works in a folder of its own, made through the client like any other.
        m_remote = QStringLiteral("%1/%2-%3-%4")
                       .arg(m_root, QString::fromLatin1(QTest::currentTestFunction()))
                       .arg(QCoreApplication::applicationPid())
                       .arg(++m_testNumber);
        // Made by a client of its own, so that this test's known_hosts files start empty.
        SftpOptions setup = options();
        // Without this override, the setup client would record the server in data/known_hosts.
        // Tests such as recordsTheFirstContact and asksBeforeTrustingANewHost rely on that file
        // not existing yet.
        setup.knownHosts.own = scratch(QStringLiteral("setup/known_hosts"));
        // Every test here reads an empty failure text as success. A failed mkdir fails the test
        // before its body runs.
        const QString failure = failureOf([&] { SftpClient(site(m_port), setup).mkdir(m_remote); });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The expected order puts folders before files, and the link is listed last among the files
    // even though it points at a folder.
    void listsFoldersFirstWithoutDotEntries()
    {
        auto sftp = client();
        sftp->mkdir(m_remote + QStringLiteral("/zeta"));
        sftp->mkdir(m_remote + QStringLiteral("/Alpha"));
        const QString local = scratch(QStringLiteral("five"));
        QVERIFY(writeAll(local, "12345"));
        // Both files get the same five bytes, so either one can be checked for size 5.
        for (const char *name : {"b.txt", "A.txt"})
            sftp->upload(local, m_remote + QLatin1Char('/') + QLatin1String(name));
        // Neither its permissions (a link's) nor its long name ("l...") make a link a folder.
        QVERIFY(QFile::link(m_remote + QStringLiteral("/zeta"), m_remote + QStringLiteral("/link")));

        // The expected list has no "." or ".." entries.
        const QList<RemoteItem> items = sftp->list(m_remote);
        QCOMPARE(namesOf(items), (QStringList{"Alpha/", "zeta/", "A.txt", "b.txt", "link"}));
        QCOMPARE(items[0].path, m_remote + QStringLiteral("/Alpha"));
        // A folder's size is reported as 0 whatever the server says; the SFTP directory entry
        // tests show the same case.
        QCOMPARE(items[0].size, qint64(0));
        QCOMPARE(items[2].path, m_remote + QStringLiteral("/A.txt"));
        QCOMPARE(items[2].size, qint64(5));
        // The server's modification time: the file was written just now.
        QVERIFY(items[2].modified);
        // The time only has to lie within an hour of now, either way.
        QVERIFY(qAbs(items[2].modified->secsTo(QDateTime::currentDateTimeUtc())) < 3600);
    }

    // ROOT and DOUBLED are placeholders that resolvesBrowserPaths replaces with this test's remote
    // folder. An empty listedPath (the "/" row) means item paths of the form "/name".
    void resolvesBrowserPaths_data()
    {
        QTest::addColumn<QString>("browserPath");
        QTest::addColumn<QString>("initialPath");
        QTest::addColumn<QString>("listedPath"); // the prefix of every item's path

        // With no browser path and no initial path, the login folder is listed as ".", so items
        // come back as "./name".
        QTest::newRow("empty: the login folder") << "" << "" << ".";
        // The initial path stands in for an empty browser path, and its surrounding whitespace is
        // dropped.
        QTest::newRow("empty: the initial path, trimmed") << "" << " ROOT\n" << "ROOT";
        QTest::newRow("doubled and trailing slashes") << "//DOUBLED//" << "" << "ROOT";
        QTest::newRow("backslashes") << "ROOT\\sub\\" << "" << "ROOT/sub";
        QTest::newRow("root") << "/" << "" << "";
    }

    void resolvesBrowserPaths()
    {
        QFETCH(QString, browserPath);
        QFETCH(QString, initialPath);
        QFETCH(QString, listedPath);
        // The nested folder keeps "sub" from being empty, so the non-empty check on the listing
        // always has items to compare.
        client()->mkdir(m_remote + QStringLiteral("/sub"));
        client()->mkdir(m_remote + QStringLiteral("/sub/inner"));
        for (QString *text : {&browserPath, &initialPath, &listedPath}) {
            // DOUBLED becomes the remote folder with every slash doubled; for example /srv/run/x
            // becomes //srv//run//x. The expected prefix is the plain folder, with no trailing
            // slash.
            text->replace(QStringLiteral("DOUBLED"), QString(m_remote).replace(QLatin1Char('/'), QStringLiteral("//")));
            text->replace(QStringLiteral("ROOT"), m_remote);
        }

        StorageSite site = this->site(m_port);
        site.initialPath = initialPath;
        const QList<RemoteItem> items = client(site)->list(browserPath);
        QVERIFY(!items.isEmpty());
        for (const RemoteItem &item : items)
            QCOMPARE(item.path, listedPath + QLatin1Char('/') + item.name);
    }

    void listsTheLoginFolderItsOwnWay()
    {
        // "." lists the user's home, where the peer made the run's folder.
        const QList<RemoteItem> items = client()->list(QString());
        // Only the last path segment of the run's folder is searched for, and the test expects it
        // under "./" rather than under an absolute home path.
        const QString runFolder = QFileInfo(m_root).fileName();
        const auto found = std::find_if(items.begin(), items.end(), [&](const RemoteItem &item) {
            return item.name == runFolder;
        });
        QVERIFY(found != items.end());
        QVERIFY(found->isDir);
        QCOMPARE(found->path, QStringLiteral("./") + runFolder);
    }

    // "odd" is five 64 KiB blocks plus 17 bytes, 327697 in all. "large.bin" is 50,000,000 bytes.
    void roundTrips_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qsizetype>("size");

        QTest::newRow("empty file") << "empty" << qsizetype(0);
        QTest::newRow("one byte") << "one" << qsizetype(1);
        QTest::newRow("space and non-ASCII letter") << QStringLiteral("grüße und so.txt") << qsizetype(1000);
        QTest::newRow("not a whole number of chunks") << "odd" << qsizetype(5 * 64 * 1024 + 17);
        QTest::newRow("50 MB") << "large.bin" << qsizetype(50 * 1000 * 1000);
    }

    void roundTrips()
    {
        QFETCH(QString, name);
        QFETCH(qsizetype, size);
        // The same size always yields the same bytes, so a failing row can be rerun with identical
        // data.
        const QByteArray bytes = randomBytes(size);
        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeAll(source, bytes));
        const QString remote = m_remote + QLatin1Char('/') + name;
        auto sftp = client();

        sftp->upload(source, remote);
        // Comparing through the server's own file system shows the upload is right independently
        // of download().
        QVERIFY(readAll(remote) == bytes); // the server's own file system, read directly

        // The local copy uses the remote name, so the non-ASCII row also checks local file names.
        const QString target = scratch(name);
        sftp->download(remote, target);
        QCOMPARE(QFileInfo(target).size(), size);
        QVERIFY(readAll(target) == bytes);
    }

    void uploadTruncatesAnExistingFile()
    {
        auto sftp = client();
        const QString source = scratch(QStringLiteral("source"));
        // The first upload is 200000 bytes and the second only 5. Without truncation, the remote
        // file would hold "short" followed by 199995 old bytes.
        const QString remote = m_remote + QStringLiteral("/file");
        QVERIFY(writeAll(source, randomBytes(200000)));
        sftp->upload(source, remote);
        // Sets mode 0750 on the server's copy between the two uploads, so the check at the end can
        // tell whether the mode survives the second upload.
        QVERIFY(QFile::setPermissions(remote, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
        QVERIFY(writeAll(source, "short"));
        sftp->upload(source, remote);
        QCOMPARE(readAll(remote), QByteArray("short"));
        // The replacement keeps the permissions the old file had.
        QCOMPARE(modeOf(remote), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadGroup | QFileDevice::ExeGroup);
    }

    // A failed download must leave an existing local file as it was, and a successful one must
    // replace it entirely.
    void downloadReplacesTheLocalFileOnlyWhenWhole()
    {
        auto sftp = client();
        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeAll(source, "new contents"));
        sftp->upload(source, m_remote + QStringLiteral("/file"));
        const QString target = scratch(QStringLiteral("target"));
        QVERIFY(writeAll(target, "old contents, longer than the new ones"));

        QVERIFY(failureOf([&] { sftp->download(m_remote + QStringLiteral("/missing"), target); })
                    .contains(QStringLiteral("No such file")));
        QCOMPARE(readAll(target), QByteArray("old contents, longer than the new ones"));
        // The scratch folder should hold only source and target. Hidden files are counted too, so
        // a dot-named leftover would also make the count differ from 2.
        QCOMPARE(QDir(m_scratch->path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left

        sftp->download(m_remote + QStringLiteral("/file"), target);
        // The new text is shorter than the old one, so any leftover tail of the old contents would
        // show here.
        QCOMPARE(readAll(target), QByteArray("new contents"));
    }

    // Local-side failures in either direction must not break the connection or leave files on the
    // server.
    void localFileFailures()
    {
        auto sftp = client();
        const QString remote = m_remote + QStringLiteral("/never");
        // The message has to name the missing local path.
        QVERIFY(failureOf([&] { sftp->upload(scratch(QStringLiteral("missing")), remote); })
                    .contains(scratch(QStringLiteral("missing"))));
        QVERIFY(!QFileInfo::exists(remote)); // nothing was opened on the server

        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeAll(source, "x"));
        sftp->upload(source, remote);
        // The local parent folder does not exist, so the download cannot create its target.
        QVERIFY(!failureOf([&] { sftp->download(remote, scratch(QStringLiteral("no/such/folder/file"))); }).isEmpty());
        QCOMPARE(namesOf(sftp->list(m_remote)), QStringList{"never"}); // and the connection still works
    }

    // In this test the second argument of remove() is true for folders and false for files.
    // Removing a folder that still holds a file, and removing a missing file, are both expected to
    // fail.
    void deletesAndMakesFolders()
    {
        auto sftp = client();
        const QString source = scratch(QStringLiteral("source"));
        QVERIFY(writeAll(source, "x"));
        sftp->mkdir(m_remote + QStringLiteral("/empty"));
        sftp->mkdir(m_remote + QStringLiteral("/full"));
        sftp->upload(source, m_remote + QStringLiteral("/full/inside"));
        sftp->upload(source, m_remote + QStringLiteral("/file"));
        // Making a folder that already exists is an error, not a no-op.
        QVERIFY(!failureOf([&] { sftp->mkdir(m_remote + QStringLiteral("/empty")); }).isEmpty());

        sftp->remove(m_remote + QStringLiteral("/file"), false);
        sftp->remove(m_remote + QStringLiteral("/empty"), true);
        QVERIFY(!failureOf([&] { sftp->remove(m_remote + QStringLiteral("/full"), true); }).isEmpty());
        QCOMPARE(namesOf(sftp->list(m_remote)), QStringList{"full/"});
        QCOMPARE(namesOf(sftp->list(m_remote + QStringLiteral("/full"))), QStringList{"inside"});
        // Removing a missing path fails; the earlier listings show that the failed folder removal
        // changed nothing.
        QVERIFY(!failureOf([&] { sftp->remove(m_remote + QStringLiteral("/gone"), false); }).isEmpty());
    }

    // Each operation makes the server refuse a request. The error column is the expected end of
    // the failure message.
    void serverRefusalsKeepTheConnection_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("error");
        QTest::newRow("download a folder (refused mid-read)") << "download" << "Failure";
        QTest::newRow("upload where writing is denied") << "upload" << "Permission denied";
        QTest::newRow("upload to a full device (refused mid-write)") << "fill" << "Failure";
        QTest::newRow("list a missing folder") << "list" << "No such file";
        QTest::newRow("make a folder in a missing one") << "mkdir" << "No such file";
    }

    // Each row's failure must leave no local target and no remote leftover, and the client must
    // keep using its one connection afterwards.
    void serverRefusalsKeepTheConnection()
    {
        QFETCH(QString, operation);
        QFETCH(QString, error);
        const QString source = scratch(QStringLiteral("source"));
        const QString target = scratch(QStringLiteral("target"));
        QVERIFY(writeAll(source, randomBytes(1024 * 1024))); // many requests in flight
        // A folder on a device too small for the upload.
        const QString full = m_remote + QStringLiteral("/full");
        // The guard is declared before the proxy and the client, so it is destroyed after them:
        // the connection is closed before the tmpfs is unmounted and the folder removed. It also
        // runs when a check fails and the function returns early.
        std::optional<QScopeGuard<std::function<void()>>> unmount;
        if (operation == QLatin1String("fill")) {
            // QSKIP ends the test here, before anything is mounted.
            if (::geteuid() != 0)
                QSKIP("mounting a small file system needs root");
            QVERIFY(QDir().mkpath(full));
            // A 256 KiB tmpfs cannot hold the 1 MiB source, so the upload runs out of space
            // partway through. Mode 0777 lets the server's user write into it.
            QCOMPARE(QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                                QStringLiteral("size=256k,mode=0777"), QStringLiteral("tmpfs"), full}),
                     0);
            unmount.emplace([full] {
                QProcess::execute(QStringLiteral("umount"), {full});
                QDir(full).removeRecursively();
            });
        }
        StallingProxy proxy(m_port); // counts the connections
        auto sftp = client(site(proxy.port()));

        // Every lambda captures by reference, and at() throws for a name that no data row uses.
        // "/not-allowed" lies in the root folder, where the test user may not write.
        const std::map<QString, std::function<void()>> operations{
            {QStringLiteral("download"), [&] { sftp->download(m_remote, target); }},
            {QStringLiteral("upload"), [&] { sftp->upload(source, QStringLiteral("/not-allowed")); }},
            {QStringLiteral("fill"), [&] { sftp->upload(source, full + QStringLiteral("/file")); }},
            {QStringLiteral("list"), [&] { sftp->list(m_remote + QStringLiteral("/missing")); }},
            {QStringLiteral("mkdir"), [&] { sftp->mkdir(m_remote + QStringLiteral("/missing/new")); }},
        };
        const QString failure = failureOf(operations.at(operation));
        // The message must start with "SFTP server" and end with the server's status text named in
        // the row.
        QVERIFY2(failure.startsWith(QStringLiteral("SFTP server")) && failure.endsWith(error), qPrintable(failure));
        QVERIFY(!QFileInfo::exists(target));
        // Nothing left behind, the partial upload of the full device included.
        QVERIFY(sftp->list(operation == QLatin1String("fill") ? full : m_remote).isEmpty());
        // The refused operation and the listing after it both went over the first connection, so
        // the refusal did not force a reconnect.
        QCOMPARE(proxy.connections(), 1);
    }

    // list() connects by itself, and after disconnect() the next list() connects again.
    void connectsOnFirstUse()
    {
        auto sftp = client(); // connect() never called
        QVERIFY(sftp->list(m_remote).isEmpty());
        sftp->disconnect();
        sftp->disconnect(); // harmless twice
        QVERIFY(sftp->list(m_remote).isEmpty()); // and connects again
    }

    void refusesAWrongPassword_data()
    {
        QTest::addColumn<bool>("keyboardInteractive");
        QTest::newRow("password") << false;
        QTest::newRow("keyboard-interactive") << true;
    }

    // The keyboard-interactive row uses the other server. Both login methods must produce the same
    // wrong-password message.
    void refusesAWrongPassword()
    {
        QFETCH(bool, keyboardInteractive);
        StorageSite site = this->site(keyboardInteractive ? m_otherPort : m_port);
        site.secret = QStringLiteral("not the password");
        const QString failure = failureOf([&] { client(site)->connect(); });
        QVERIFY2(failure.contains(QStringLiteral("wrong user name or password")), qPrintable(failure));
    }

    void answersKeyboardInteractiveWithThePassword()
    {
        // The other server offers only keyboard-interactive (PAM asks for the password).
        auto sftp = client(site(m_otherPort));
        // An explicit connect() must work like the implicit one that list() does.
        sftp->connect();
        QVERIFY(sftp->list(m_remote).isEmpty());
    }

    // options() sets no approval callback, so a new host is recorded without asking anyone. The
    // file must be 0600, its folder 0700, and repeated connections must not add duplicates.
    void recordsTheFirstContact()
    {
        client()->connect();
        const QString knownHosts = scratch(QStringLiteral("data/known_hosts"));
        QCOMPARE(readAll(knownHosts), QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_port).arg(m_hostKey).toUtf8());
        QCOMPARE(modeOf(knownHosts), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QCOMPARE(modeOf(scratch(QStringLiteral("data"))),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        client(site(m_otherPort))->connect(); // a second host is added, the first kept
        // Splitting two newline-terminated records gives three pieces, the last one empty, so
        // lines[1] is the second host's record.
        const QList<QByteArray> lines = readAll(knownHosts).split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines[1].startsWith(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 ").arg(m_otherPort).toUtf8()));
        client()->connect(); // and both are trusted from now on
        client(site(m_otherPort))->connect();
        // Still two newlines after reconnecting to both hosts, so neither record was appended
        // again.
        QCOMPARE(readAll(knownHosts).count('\n'), 2);
    }

    // With someone to ask, a new host is shown to them before the password goes out.
    void asksBeforeTrustingANewHost_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("trusted") << true;
        QTest::newRow("refused") << false;
    }

    // Both callbacks append to lists on this stack frame; the clients that call them are destroyed
    // before the function returns.
    void asksBeforeTrustingANewHost()
    {
        QFETCH(bool, trusted);
        QList<NewHostKey> asked;
        QList<NewHostKey> recorded;
        SftpOptions options = this->options();
        options.approveNewHostKey = [&](const NewHostKey &key) {
            asked.append(key);
            return trusted;
        };
        options.newHostKeyRecorded = [&](const NewHostKey &key) { recorded.append(key); };
        StorageSite site = this->site(m_port);
        // If the client ever logged in after a refusal, this secret would produce the
        // wrong-password error instead of the expected message.
        if (!trusted)
            site.secret = QStringLiteral("wrong: a refused server is never sent a password");

        const QString failure = failureOf([&] { SftpClient(site, options).connect(); });
        QCOMPARE(asked.size(), 1);
        // The host is given in known_hosts form, with the port in the brackets.
        QCOMPARE(asked[0].host, QStringLiteral("[127.0.0.1]:%1").arg(m_port));
        QCOMPARE(asked[0].keyType, QStringLiteral("ssh-ed25519"));
        QCOMPARE(asked[0].sha256Fingerprint, m_fingerprint);
        const QString knownHosts = scratch(QStringLiteral("data/known_hosts"));
        if (trusted) {
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(recorded.size(), 1);
            QCOMPARE(recorded[0].sha256Fingerprint, m_fingerprint);
            QCOMPARE(readAll(knownHosts), QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_port).arg(m_hostKey).toUtf8());
            // The key is now in data/known_hosts, so the second client finds it there and does not
            // call approveNewHostKey again.
            SftpClient(site, options).connect(); // known now: nobody is asked again
            QCOMPARE(asked.size(), 1);
        } else {
            // Not the wrong password's error: the login was never tried.
            QCOMPARE(failure, QStringLiteral("The server's key was not trusted, so Tesmor did not log in to 127.0.0.1:%1.")
                                  .arg(m_port));
            QVERIFY(recorded.isEmpty());
            // A refused key must not create the file at all.
            QVERIFY(!QFileInfo::exists(knownHosts));
        }
    }

    // The comment line in the user's file must be skipped, and the following record must be
    // matched.
    void trustsTheUsersKnownHosts()
    {
        // A match in ~/.ssh/known_hosts is trusted as it is; nothing is recorded.
        QVERIFY(QDir().mkpath(scratch(QStringLiteral("ssh"))));
        QVERIFY(writeAll(scratch(QStringLiteral("ssh/known_hosts")),
                         QStringLiteral("# mine\n[127.0.0.1]:%1 %2\n").arg(m_port).arg(m_hostKey).toUtf8()));
        client()->connect();
        // A match in the user's file leaves the client's own file uncreated.
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("data/known_hosts"))));
    }

    void refusesAChangedHostKey_data()
    {
        QTest::addColumn<QString>("knownHostsFile");
        QTest::newRow("recorded by Tesmor") << "data/known_hosts";
        QTest::newRow("in the user's known_hosts") << "ssh/known_hosts";
    }

    // The wrong secret makes sure the key check fails first; a login attempt would produce a
    // password error instead. Both the client's file and the user's file are checked the same way.
    void refusesAChangedHostKey()
    {
        QFETCH(QString, knownHostsFile);
        // The other server's address, recorded with the main server's key: to the client, the
        // other server is a known host that now shows another key.
        const QByteArray stale = QStringLiteral("[127.0.0.1]:%1 %2\n").arg(m_otherPort).arg(m_hostKey).toUtf8();
        QVERIFY(QDir().mkpath(QFileInfo(scratch(knownHostsFile)).path()));
        QVERIFY(writeAll(scratch(knownHostsFile), stale));

        StorageSite site = this->site(m_otherPort);
        site.secret = QStringLiteral("wrong: the key check comes before any login");
        const QString failure = failureOf([&] { client(site)->list(QString()); });
        QVERIFY2(failure.contains(QStringLiteral("host key of 127.0.0.1:%1 has changed").arg(m_otherPort)),
                 qPrintable(failure));
        // The message must also name the fingerprint of the key the server actually showed.
        QVERIFY2(failure.contains(m_otherFingerprint), qPrintable(failure));
        QCOMPARE(readAll(scratch(knownHostsFile)), stale); // the record is kept as it was
    }

    void timesOut_data()
    {
        QTest::addColumn<QString>("operation");
        for (const char *operation : {"connect", "list", "upload", "download", "mkdir"})
            QTest::newRow(operation) << operation;
    }

    // Both 8 MiB files are uploaded directly, not through the proxy. "kept" is not written by any
    // row, so it can be downloaded afterwards to prove the client reconnects.
    void timesOut()
    {
        QFETCH(QString, operation);
        const QString source = scratch(QStringLiteral("source"));
        const QString remote = m_remote + QStringLiteral("/file");
        const QString kept = m_remote + QStringLiteral("/kept");
        QVERIFY(writeAll(source, randomBytes(8 * 1024 * 1024))); // more than the socket buffers hold
        client()->upload(source, remote);
        client()->upload(source, kept);

        StallingProxy proxy(m_port);
        SftpOptions options = this->options();
        // 1500 ms is expected to appear in the message as "1.5 s".
        options.connectTimeout = std::chrono::milliseconds(1500);
        options.operationTimeout = std::chrono::milliseconds(1500);
        SftpClient sftp(site(proxy.port()), options);
        // Every row except "connect" connects before the stall, so the timeout hits the operation
        // itself.
        if (operation != QLatin1String("connect"))
            sftp.connect();
        proxy.stall();

        const std::map<QString, std::function<void()>> operations{
            {QStringLiteral("connect"), [&] { sftp.connect(); }},
            {QStringLiteral("list"), [&] { sftp.list(m_remote); }},
            {QStringLiteral("upload"), [&] { sftp.upload(source, remote); }},
            {QStringLiteral("download"), [&] { sftp.download(remote, scratch(QStringLiteral("target"))); }},
            {QStringLiteral("mkdir"), [&] { sftp.mkdir(m_remote + QStringLiteral("/new")); }},
        };
        const QString failure = failureOf(operations.at(operation));
        // Before the socket exists libssh's own time-out speaks; afterwards the client's.
        const QString expected = operation == QLatin1String("connect") ? QStringLiteral("Timeout connecting")
                                                                        : QStringLiteral("did not answer for 1.5 s");
        QVERIFY2(failure.contains(expected), qPrintable(failure));
        // A download that times out must leave no local target.
        QVERIFY(!QFileInfo::exists(scratch(QStringLiteral("target"))));

        proxy.resume(); // the next operation connects anew
        sftp.download(kept, scratch(QStringLiteral("target")));
        // All 8388608 bytes arrive over the new connection.
        QCOMPARE(QFileInfo(scratch(QStringLiteral("target"))).size(), 8 * 1024 * 1024);
    }

    // A cancel ends a transfer from a server that fell silent at once, not after the time-out
    // (a minute here); the file of the full name is left as it was.
    void cancelEndsAStalledTransfer_data()
    {
        QTest::addColumn<bool>("download");
        QTest::newRow("download") << true;
        QTest::newRow("upload") << false;
    }

    // The transfer runs on another thread through std::async while this thread waits for the stall
    // and then cancels.
    void cancelEndsAStalledTransfer()
    {
        QFETCH(bool, download);
        const QString source = scratch(QStringLiteral("source"));
        const QString remote = m_remote + QStringLiteral("/file");
        const QString target = scratch(QStringLiteral("target"));
        QVERIFY(writeAll(source, randomBytes(8 * 1024 * 1024))); // more than the socket buffers hold
        client()->upload(source, remote);
        const QByteArray old = readAll(remote);

        StallingProxy proxy(m_port);
        SftpClient sftp(site(proxy.port()), options());
        sftp.connect();
        std::promise<void> stalled;
        // `once` keeps the stall and set_value to the first progress call with data done; a second
        // set_value on the promise would throw.
        bool once = false;
        TransferControl control([&](qint64 done, qint64) {
            if (done > 0 && !once) {
                once = true;
                proxy.stall();
                stalled.set_value();
            }
        });
        // Returns true only when the transfer ends with TransferCancelled; any other exception, or
        // no exception, gives false.
        auto transfer = std::async(std::launch::async, [&] {
            try {
                if (download)
                    sftp.download(remote, target, control);
                else
                    sftp.upload(source, remote, control);
            } catch (const TransferCancelled &) {
                return true;
            } catch (...) {
            }
            return false;
        });
        // Waits up to 30 s for the first progress call, then cancels.
        QCOMPARE(stalled.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
        control.cancel();
        // The transfer must end within 10 s of the cancel, well inside the client's time-out.
        QCOMPARE(transfer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        QVERIFY(transfer.get());
        QVERIFY(!QFileInfo::exists(target));
        // For the upload row, the remote file must still hold the bytes it had before.
        QVERIFY(readAll(remote) == old);
    }

    void refusesAPortOutOfRange()
    {
        StorageSite site = this->site(70000);
        // 70000 is above 65535, the largest TCP port, so the exact message is expected.
        QCOMPARE(failureOf([&] { client(site)->connect(); }), QStringLiteral("70000 is not a TCP port"));
    }
};

QTEST_GUILESS_MAIN(TestSftpClient)
#include "tst_sftpclient.moc"
