/*
 * Tests SiteStore, the encrypted list of storage sites, against a key source the test controls
 * through m_available. Every store comes from makeStore, whose lambda returns m_available whenever
 * the store asks, so clearing it makes later stores see no key. A test loads a store, then changes
 * it with upsert or remove, and each change is expected to write the sealed file. A second store
 * then loads that file to check what was written. AESGCMBox opens the sealed bytes with the shared
 * VaultKey so the JSON inside can be compared.
 */
#include "crypto/AESGCMBox.h"
#include "storage/SiteStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tesmor;

namespace {

// Builds an SFTP site from a blank one with a non-ASCII secret, so round trips also cover UTF-8
// text. Each call starts from its own blank site and so gets its own id.
StorageSite site(const QString &name)
{
    StorageSite site = StorageSite::blank(StorageKind::sftp);
    site.name = name;
    site.host = QStringLiteral("host.example");
    site.username = QStringLiteral("user");
    site.secret = QStringLiteral("pässword");
    return site;
}

// Returns the permission bits of path masked by 07777, including the setuid, setgid and sticky
// bits, or -1 when stat fails. A missing path therefore never equals an expected mode such as
// 0700.
int mode(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Gives an empty array when the file can't be opened, so a missing file compares as empty instead
// of failing here.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeContents(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QVERIFY only returns from this void helper on failure, so the calling test goes on and fails
    // at its own later checks.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Keeps list order, so comparisons check order as well as membership.
QStringList names(const QList<StorageSite> &sites)
{
    QStringList result;
    for (const StorageSite &site : sites)
        result.append(site.name);
    return result;
}

} // namespace

class TestSiteStore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The root folder for the current test's stores; init points it at a fresh path inside m_dir
    // that does not yet exist.
    QString m_root;
    // One key for every store, so a reader store opens what a writer store sealed.
    VaultKey m_key = VaultKey::generate();
    std::optional<VaultKey> m_available; // what the stores' key source hands out

    std::unique_ptr<SiteStore> makeStore()
    {
        // The lambda reads m_available each time the store asks for a key, not once when the store
        // is made.
        return std::make_unique<SiteStore>(m_root, [this] { return m_available; });
    }

private Q_SLOTS:
    void init()
    {
        // A new UUID folder for each test (and each data row) keeps earlier files apart while
        // sharing one QTemporaryDir; the final Tesmor folder is left for the store to create.
        m_root = m_dir.path() + QStringLiteral("/") + QUuid::createUuid().toString(QUuid::WithoutBraces)
            + QStringLiteral("/Tesmor");
        // Restores the key after a test that cleared it.
        m_available = m_key;
    }

    void firstUseCreatesOwnerOnlyFolderAndFile()
    {
        auto store = makeStore();
        // Loading before any file exists reports noFile and must not create the folder.
        QCOMPARE(store->load(), SiteStore::LoadResult::noFile);
        QVERIFY(store->sites().isEmpty());
        QVERIFY(!QDir(m_root).exists());

        // The first write creates both the folder and the file, and each gets an owner-only mode.
        QVERIFY(store->upsert(site(QStringLiteral("one"))));
        QCOMPARE(mode(m_root), 0700);
        QCOMPARE(mode(store->filePath()), 0600);
        // The sealed file begins with a fixed five-byte header; the header-only row further down
        // cuts a good file to those five bytes.
        QVERIFY(contents(store->filePath()).startsWith("QNLR\x01"));
    }

    void lockedStoreTouchesNothing()
    {
        auto store = makeStore();
        QVERIFY(store->upsert(site(QStringLiteral("saved"))));
        const QByteArray before = contents(store->filePath());

        // From here the key source hands out no key.
        m_available.reset();
        auto locked = makeStore();
        QCOMPARE(locked->load(), SiteStore::LoadResult::locked);
        QVERIFY(locked->sites().isEmpty());
        // A store that loaded as locked refuses writes, so the file sealed by the first store
        // stays byte for byte the same.
        QVERIFY(!locked->upsert(site(QStringLiteral("not saved"))));
        QCOMPARE(contents(store->filePath()), before);
    }

    void roundTripKeepsEveryField()
    {
        // plain has an empty secret and port 0, and full is an s3 site with every optional member
        // set, so the smallest and the fullest forms both round-trip.
        StorageSite plain = site(QStringLiteral("plain"));
        plain.secret.clear();
        plain.port = 0;
        StorageSite full = site(QStringLiteral("full"));
        full.kind = StorageKind::s3;
        full.region = QStringLiteral("eu-west-1");
        full.bucket = QStringLiteral("b");
        full.initialPath = QStringLiteral("/x");
        full.publicURL = QStringLiteral("https://cdn.example.com/b/");
        auto store = makeStore();
        store->upsert(plain);
        // Holds only plain; it is compared at the end to show that the second upsert rewrote the
        // JSON.
        const QByteArray first = contents(store->filePath());
        store->upsert(full);
        QVERIFY(store->save());
        const QByteArray sealed = contents(store->filePath());

        auto reader = makeStore();
        QSignalSpy changed(reader.get(), &SiteStore::sitesChanged);
        QCOMPARE(reader->load(), SiteStore::LoadResult::loaded);
        QCOMPARE(reader->sites(), (QList<StorageSite>{plain, full}));
        // One successful load emits sitesChanged exactly once.
        QCOMPARE(changed.size(), 1);
        // Fresh nonces: the same list sealed again gives other bytes that open to the same JSON.
        QVERIFY(store->save());
        QVERIFY(contents(store->filePath()) != sealed);
        QCOMPARE(AESGCMBox::open(contents(store->filePath()), m_key), AESGCMBox::open(sealed, m_key));
        // The file after the first upsert opens to different JSON, so each upsert writes the whole
        // list again.
        QVERIFY(AESGCMBox::open(first, m_key) != AESGCMBox::open(sealed, m_key));
    }

    void upsertKeepsPlaceAndRemoveKeepsOrder()
    {
        auto store = makeStore();
        StorageSite a = site(QStringLiteral("a"));
        store->upsert(a);
        store->upsert(site(QStringLiteral("b")));
        store->upsert(site(QStringLiteral("c")));
        a.name = QStringLiteral("a renamed");
        // a keeps its id, so this upsert replaces the first entry in place instead of appending a
        // fourth.
        store->upsert(a);
        QCOMPARE(names(store->sites()), (QStringList{QStringLiteral("a renamed"), QStringLiteral("b"), QStringLiteral("c")}));

        // Removes b, the middle entry, by its id, and the others keep their order.
        QVERIFY(store->remove(store->sites().at(1).id));
        QCOMPARE(names(store->sites()), (QStringList{QStringLiteral("a renamed"), QStringLiteral("c")}));
        // Removing an unknown id still writes the file.
        const QByteArray before = contents(store->filePath());
        QVERIFY(store->remove(QUuid::createUuid()));
        QVERIFY(contents(store->filePath()) != before);

        // A fresh store reads the same list, in the same order, back from disk.
        auto reader = makeStore();
        reader->load();
        QCOMPARE(reader->sites(), store->sites());
    }

    // Each row is a file the store must refuse: sealed with a foreign key, cut short, header only,
    // sealed text that isn't whole JSON, and a list with one bad site. The encoded site is named
    // other, so if a row were wrongly accepted, the final check on names would show it.
    void unreadableFileIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray json = SiteStore::encode({site(QStringLiteral("other"))});
        const QByteArray good = AESGCMBox::seal(json, m_key);
        QTest::newRow("sealed with another key") << AESGCMBox::seal(json, VaultKey::generate());
        QTest::newRow("truncated") << good.left(good.size() - 5);
        QTest::newRow("header only") << good.left(5);
        QTest::newRow("not JSON inside") << AESGCMBox::seal("{\"sites\":", m_key);
        // The second entry has only a numeric id, so the whole file is expected to be refused even
        // though the first entry is valid.
        QJsonArray oneBad{site(QStringLiteral("good")).toJson(), QJsonObject{{QStringLiteral("id"), 1}}};
        QTest::newRow("one bad site") << AESGCMBox::seal(QJsonDocument(oneBad).toJson(), m_key);
    }

    void unreadableFileIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        // The folder must exist before raw bytes can be written where the store looks.
        QVERIFY(QDir().mkpath(m_root));
        auto store = makeStore();
        writeContents(store->filePath(), bytes);
        QCOMPARE(store->load(), SiteStore::LoadResult::unreadable);
        QVERIFY(store->sites().isEmpty());
        // load leaves the unreadable file untouched.
        QCOMPARE(contents(store->filePath()), bytes);

        // The first write sets the unreadable file aside under a name with an eight-digit and a
        // six-digit stamp, then writes a fresh file that holds only the new site.
        QVERIFY(store->upsert(site(QStringLiteral("after"))));
        const QStringList aside = QDir(m_root).entryList({QStringLiteral("sites.enc.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(QRegularExpression(QStringLiteral("^sites\\.enc\\.unreadable-\\d{8}-\\d{6}$")).match(aside[0]).hasMatch());
        // The set-aside copy keeps the original bytes.
        QCOMPARE(contents(m_root + QLatin1Char('/') + aside[0]), bytes);

        auto reader = makeStore();
        QCOMPARE(reader->load(), SiteStore::LoadResult::loaded);
        QCOMPARE(names(reader->sites()), QStringList{QStringLiteral("after")});
    }
};

QTEST_GUILESS_MAIN(TestSiteStore)
#include "tst_sitestore.moc"
