// `tesmor remote get/put` never replace a file that is there unless told to, through the built
// executable against pyftpdlib.
#include "storage/StorageModel.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace tesmor;

namespace {

// Returns true only when the file opens and every byte is written; a short write counts as
// failure, so the QVERIFY around the call stops the row.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Returns a placeholder instead of an empty array when the file cannot be opened, so a failed
// comparison shows that the file was missing rather than empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestRemoteCli : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void anExistingTargetIsReplacedOnlyWithOverwrite_data()
    {
        QTest::addColumn<bool>("get");
        QTest::addColumn<bool>("inFolder"); // REMOTE names a folder, or is a bare name in the start folder
        QTest::addColumn<bool>("overwrite");
        // Each row gives get or put, whether REMOTE has a folder part, and whether --overwrite is
        // passed. Both sides always hold a file before the run, so without --overwrite the command
        // must refuse.
        QTest::newRow("get refused") << true << true << false;
        QTest::newRow("get --overwrite") << true << true << true;
        QTest::newRow("put refused") << false << true << false;
        QTest::newRow("put --overwrite") << false << true << true;
        QTest::newRow("put bare name refused") << false << false << false;
    }
    void anExistingTargetIsReplacedOnlyWithOverwrite()
    {
        QFETCH(bool, get);
        QFETCH(bool, inFolder);
        QFETCH(bool, overwrite);
        TESMOR_REQUIRE_PEER("TESMOR_PYFTPDLIB_PORT", port);
        const QString root = qEnvironmentVariable("TESMOR_PYFTPDLIB_ROOT");
        QTemporaryDir dir;
        StorageSite site = StorageSite::blank(StorageKind::ftp);
        site.host = QStringLiteral("127.0.0.1");
        site.port = port.toLongLong();
        site.username = qEnvironmentVariable("TESMOR_PYFTPDLIB_USER");
        site.secret = qEnvironmentVariable("TESMOR_PYFTPDLIB_PASS");
        const QString siteFile = dir.filePath(QStringLiteral("site.json"));
        QVERIFY(writeFile(siteFile, QJsonDocument(site.toJson()).toJson()));
        // The site file holds the FTP password, so it is left readable and writable by its owner
        // only.
        QVERIFY(QFile::setPermissions(siteFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner));

        // A random name for each run keeps rows from finding one another's files in the shared
        // server root.
        const QString unique = QStringLiteral("cli-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        if (inFolder)
            QVERIFY(QDir(root).mkdir(unique));
        // With inFolder the remote path is the new folder plus same.txt; otherwise it is a bare
        // name in the start folder, such as cli- followed by 12 hex digits and .txt.
        const QString remote = inFolder ? unique + QStringLiteral("/same.txt") : unique + QStringLiteral(".txt");
        const QString onServer = root + QLatin1Char('/') + remote;
        const QString local = dir.filePath(QStringLiteral("same.txt"));
        // The server's copy is written straight into its root folder on disk, so the remote file
        // exists without going through FTP.
        QVERIFY(writeFile(onServer, "on the server"));
        QVERIFY(writeFile(local, "on this computer"));

        QStringList arguments{QStringLiteral("remote"), QStringLiteral("--site-file"), siteFile};
        // get takes REMOTE then LOCAL, and put takes LOCAL then REMOTE.
        arguments += get ? QStringList{QStringLiteral("get"), remote, local} : QStringList{QStringLiteral("put"), local, remote};
        if (overwrite)
            arguments.append(QStringLiteral("--overwrite"));
        QProcess tesmor;
        tesmor.start(QStringLiteral(TESMOR_BINARY), arguments);
        QVERIFY(tesmor.waitForFinished(60'000));
        const QByteArray err = tesmor.readAllStandardError();
        // A refusal must exit with 1 and a replacement with 0.
        QCOMPARE(tesmor.exitCode(), overwrite ? 0 : 1);
        if (!overwrite)
            QVERIFY2(err.contains("exists") && err.contains("--overwrite"), err);
        // The side that would be written keeps its file unless --overwrite was given.
        const QByteArray expected = overwrite == get ? "on the server" : "on this computer";
        // The target is the local file for get and the server file for put. For example, put
        // without --overwrite gives overwrite == get (both false), so the server file must still
        // read "on the server".
        QCOMPARE(readFile(get ? local : onServer), expected);
        // The source side must stay as it was in every row.
        QCOMPARE(readFile(get ? onServer : local), get ? QByteArray("on the server") : QByteArray("on this computer"));
    }
};

QTEST_GUILESS_MAIN(TestRemoteCli)
#include "tst_remotecli.moc"
