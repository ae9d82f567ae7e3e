// How one SFTP directory entry becomes an item of the file browser.
#include "storage/clients/sftp/DirectoryEntry.h"

#include <QTest>

using namespace tesmor;

// Builds libssh attribute structs by hand and maps them without any server, so every case of the
// mapping can be set up directly.
class TestSftpDirectoryEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mapsEntries_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("longName");
        QTest::addColumn<quint32>("flags");
        QTest::addColumn<quint32>("permissions");
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QString>("listedPath");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isDir");
        QTest::addColumn<qint64>("itemSize");
        // Permission bits only, with the file-type bits stripped.
        QTest::addColumn<int>("mode"); // the permission bits the pane shows; -1: none

        // Most rows set both flags, so permissions and size are taken from the struct.
        const quint32 both = SSH_FILEXFER_ATTR_PERMISSIONS | SSH_FILEXFER_ATTR_SIZE;
        // 0100644 is a regular file with mode 0644, and the item's mode keeps only the 0644.
        QTest::newRow("file") << QByteArray("notes.txt") << QByteArray("-rw-r--r-- 1 u u 12 Jan 1 notes.txt")
                              << both << 0100644u << quint64(12) << "/home/u" << "/home/u/notes.txt" << false
                              << qint64(12) << 0644;
        // The directory type bits make this a folder even though the long name is empty; its size
        // of 4096 becomes 0. The listed path "/" gives "/docs", not "//docs".
        QTest::newRow("folder by permissions, size dropped")
            << QByteArray("docs") << QByteArray("") << both << 040755u << quint64(4096) << "/" << "/docs" << true
            << qint64(0) << 0755;
        // Without the permissions flag, the long name's leading "d" marks the folder, and the mode
        // is -1.
        QTest::newRow("folder by long name, no permissions")
            << QByteArray("docs") << QByteArray("drwxr-xr-x 2 u u 4096 Jan 1 docs") << quint32(SSH_FILEXFER_ATTR_SIZE)
            << 0u << quint64(4096) << "." << "./docs" << true << qint64(0) << -1;
        // Type bits 0120000 mark a link, and the test expects it to map as a file. The trailing
        // slash of "/srv/" is not doubled.
        QTest::newRow("link to a folder is a file")
            << QByteArray("link") << QByteArray("lrwxrwxrwx 1 u u 4 Jan 1 link -> docs") << both << 0120777u
            << quint64(4) << "/srv/" << "/srv/link" << false << qint64(4) << 0777;
        // Without the size flag, the struct's 99 is ignored and the size is 0.
        QTest::newRow("no size") << QByteArray("a") << QByteArray("-rw-r--r-- 1 u u ? Jan 1 a")
                                 << quint32(SSH_FILEXFER_ATTR_PERMISSIONS) << 0100600u << quint64(99) << "x" << "x/a"
                                 << false << qint64(0) << 0600;
        // 2^64 - 1 does not fit a qint64, so it is clamped to 9223372036854775807.
        QTest::newRow("size past the signed range") << QByteArray("huge") << QByteArray() << both << 0100644u
                                                    << ~quint64(0) << "/" << "/huge" << false
                                                    << std::numeric_limits<qint64>::max() << 0644;
        // The name bytes are decoded as UTF-8, both for the name and for the path.
        QTest::newRow("non-ASCII name") << QByteArray("gr\xc3\xbc\xc3\x9f" "e") << QByteArray() << both << 0100644u
                                        << quint64(1) << "/d" << QStringLiteral("/d/grüße") << false << qint64(1) << 0644;
    }

    void mapsEntries()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, longName);
        QFETCH(quint32, flags);
        QFETCH(quint32, permissions);
        QFETCH(quint64, size);
        QFETCH(QString, listedPath);

        // Zero-initialised, so no time flag is set and the item's modified time must stay empty.
        sftp_attributes_struct entry{};
        // The struct points into the fetched byte arrays, which outlive it within this function.
        entry.name = name.data();
        // A null QByteArray becomes a null long name, while QByteArray("") gives an empty string,
        // so rows can test both.
        entry.longname = longName.isNull() ? nullptr : longName.data();
        entry.flags = flags;
        entry.permissions = permissions;
        entry.size = size;
        const RemoteItem item = sftp::remoteItemOf(entry, listedPath);

        QCOMPARE(item.name, QString::fromUtf8(name));
        QTEST(item.path, "path");
        QTEST(item.isDir, "isDir");
        QTEST(item.size, "itemSize");
        QTEST(item.mode, "mode");
        QVERIFY(!item.modified);
    }
};

QTEST_GUILESS_MAIN(TestSftpDirectoryEntry)
#include "tst_sftpdirectoryentry.moc"
