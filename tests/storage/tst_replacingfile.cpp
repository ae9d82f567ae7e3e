#include "storage/PartialName.h"
#include "storage/ReplacingFile.h"
#include "storage/StorageError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace tesmor;

namespace {

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList temporaryEntries(const QString &folder)
{
    QStringList found = entries(folder);
    found.removeIf([](const QString &name) { return !isPartialName(name); });
    return found;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Files larger than `bytes` cannot be written while it lives: a full disk, as write() sees it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN); // a failed write, not a killed process
        const rlimit limit{bytes, m_saved.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

class TestReplacingFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Names up to a file name's 255 bytes can be downloaded: the temporary name is shortened by
    // whole characters to fit, and stays unique.
    void longNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("250 ASCII bytes") << QString(246, QLatin1Char('n')) + QStringLiteral(".bin");
        QTest::newRow("255 ASCII bytes") << QString(255, QLatin1Char('n'));
        QTest::newRow("254 bytes of two-byte letters") << QString(127, QChar(0xE9));
        QTest::newRow("255 bytes, four-byte characters") << QStringLiteral("😀").repeated(63) + QStringLiteral("abc");
        QTest::newRow("short") << QStringLiteral("notes.txt");
    }
    void longNames()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString destination = dir.filePath(name);
        {
            ReplacingFile first(destination);
            ReplacingFile second(destination);
            const QStringList temporary = temporaryEntries(dir.path());
            QCOMPARE(temporary.size(), 2); // unique, and of the shape a clean-up looks for
            for (const QString &entry : temporary) {
                const QByteArray bytes = QFile::encodeName(entry);
                QVERIFY2(bytes.size() <= 255, bytes);
                QCOMPARE(QString::fromUtf8(bytes), entry); // no character cut in half
                QVERIFY(name.startsWith(entry.mid(1, entry.lastIndexOf(QLatin1String(".part-")) - 1)));
            }
            first.write("whole", 5);
            first.commit();
        }
        QCOMPARE(entries(dir.path()), QStringList{name});
        QFile file(destination);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("whole"));
    }

    // The last bytes cannot be written (a full disk): the temporary file still goes.
    void fullDiskLeavesNothing()
    {
        QTemporaryDir dir;
        {
            const FileSizeLimit limit(1000);
            ReplacingFile file(dir.filePath(QStringLiteral("big.bin")));
            file.write(QByteArray(1500, 'x').constData(), 1500);
            QVERIFY_THROWS_EXCEPTION(StorageError, file.commit());
        }
        QCOMPARE(entries(dir.path()), QStringList());
    }

    // A killed download's temporary file is removed later, in the folders downloads wrote to; a
    // download in progress and files of other shapes are left alone.
    void leftoversAreRemovedLater()
    {
        QTemporaryDir dir;
        const QString dataRoot = dir.filePath(QStringLiteral("data"));
        const QString downloads = dir.filePath(QStringLiteral("Downloads"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(downloads) && QDir().mkpath(elsewhere));
        const DownloadFolders folders(dataRoot);

        std::optional<ReplacingFile> running(std::in_place, downloads + QStringLiteral("/running.iso"), &folders);
        QCOMPARE(folders.folders(), QStringList{downloads});
        struct stat record {};
        QCOMPARE(::stat(QFile::encodeName(folders.recordPath()).constData(), &record), 0);
        QCOMPARE(record.st_mode & 0777, 0600u);
        const QString runningPart = temporaryEntries(downloads).value(0);

        const QString leftover = QStringLiteral(".killed.iso.part-0123456789xyz");
        const QStringList others{QStringLiteral(".short.part-abc"), QStringLiteral("visible.part-0123456789xyz"),
                                 QStringLiteral(".upper.part-0123456789XYZ"), QStringLiteral("notes.txt")};
        for (const QString &name : others + QStringList{leftover})
            writeFile(downloads + QLatin1Char('/') + name, "part");
        writeFile(elsewhere + QLatin1Char('/') + leftover, "not ours to judge"); // never written to
        // A folder that is gone since is forgotten.
        const QString gone = dir.filePath(QStringLiteral("gone"));
        QVERIFY(QDir().mkpath(gone));
        folders.remember(gone);
        QVERIFY(QDir(gone).removeRecursively());

        folders.removeLeftovers();
        QStringList expected = others + QStringList{runningPart};
        expected.sort();
        QCOMPARE(entries(downloads), expected);
        QCOMPARE(entries(elsewhere), QStringList{leftover});
        QCOMPARE(folders.folders(), QStringList{downloads}); // the running download is still there

        running.reset(); // ended: its temporary file went with it
        folders.removeLeftovers();
        QCOMPARE(folders.folders(), QStringList());
        QCOMPARE(temporaryEntries(downloads), QStringList());
    }

    // A download that waits to be resumed keeps its temporary file until it is resumed or removed.
    void leftoversOfWaitingDownloadsAreKept()
    {
        QTemporaryDir dir;
        const QString downloads = dir.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(downloads));
        const DownloadFolders folders(dir.filePath(QStringLiteral("data")));
        folders.remember(downloads);
        const QString waiting = QStringLiteral(".waiting.iso.part-0123456789xyz");
        const QString killed = QStringLiteral(".killed.iso.part-0123456789xyz");
        const QString other = QStringLiteral(".waiting.iso.bak.part-0123456789xyz"); // another file's
        for (const QString &name : {waiting, killed, other})
            writeFile(downloads + QLatin1Char('/') + name, "part");

        folders.removeLeftovers({downloads + QStringLiteral("/waiting.iso"), dir.filePath(QStringLiteral("waiting.iso"))});
        QCOMPARE(entries(downloads), QStringList{waiting});
        QCOMPARE(folders.folders(), QStringList{downloads}); // looked at again next time

        DownloadFolders::removeKept(downloads + QStringLiteral("/waiting.iso"));
        QCOMPARE(entries(downloads), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestReplacingFile)
#include "tst_replacingfile.moc"
