/*
 * Drives HistoryStore end to end on a FakeMachine, which supplies the vault key, the settings,
 * queued presence-check results, the boot time and a data root holding vault.enc and an images
 * directory. Tests get a store either already unlocked or locked, and feed clips through addText
 * and addImage. They usually call persist(true) or await written() before looking at files, then
 * often open a second store on the same machine to prove what reached disk. The tests cover
 * ordering and pinning, retention, clips taken while locked, file permissions, unreadable vaults,
 * loading off the UI thread, and vault files read and written by an external Python tool.
 */
#include "crypto/AESGCMBox.h"
#include "history/HistoryStore.h"
#include "history/VaultFile.h"
#include "history/UnlockGate.h"
#include "support/FakeMachine.h"
#include "VaultTestKey.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>

using namespace tesmor;
using Outcome = PresenceCheck::Result::Outcome;

namespace {

using Machine = FakeMachine;

void addText(HistoryStore &store, const QString &text)
{
    // Every text clip comes from the same source app, and its hash is taken over the text's UTF-8
    // bytes.
    store.addText(text, SourceApp{QStringLiteral("org.example.Editor.desktop"), QStringLiteral("Editor")},
                  contentHash(text.toUtf8()));
}

QStringList texts(const HistoryStore &store)
{
    QStringList result;
    for (const HistoryItem &item : store.items())
        result << (item.text ? item.textString() : QStringLiteral("<image>"));
    return result;
}

QString keyHex(const Machine &machine)
{
    // The stored vault key in hex, the form the Python tool takes on its command line.
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(machine.keys.stored->data()), int(VaultKey::size)).toHex());
}

int mode(const QString &path)
{
    struct stat info {};
    // Only the permission bits are returned; -1 marks a path that stat cannot read.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

QString vaultTool()
{
    return QFINDTESTDATA("vault_tool.py");
}

// Copies a fixture's data root (vault.enc, images/) into the machine's.
void installFixture(const Machine &machine, const QString &name)
{
    // A failing QVERIFY here returns from this helper alone; the failure is still recorded against
    // the running test.
    const QString from = QFINDTESTDATA(QStringLiteral("../data/history/") + name);
    QVERIFY(!from.isEmpty());
    // The images directory is created even when the fixture has no images.
    QDir().mkpath(machine.root() + QStringLiteral("/images"));
    for (const QString &file : QDir(from).entryList(QDir::Files))
        QVERIFY(QFile::copy(from + QLatin1Char('/') + file, machine.root() + QLatin1Char('/') + file));
    for (const QString &file : QDir(from + QStringLiteral("/images")).entryList(QDir::Files))
        QVERIFY(QFile::copy(from + QStringLiteral("/images/") + file, machine.root() + QStringLiteral("/images/") + file));
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:

    // Pinned clips are kept through any number of new clips and a restart, first, in pin order.
    void pinnedClipsSurviveNewClipsAndRestart()
    {
        Machine machine;
        QList<QUuid> pinned;
        {
            auto store = machine.unlockedStore();
            // A fresh machine starts at the default limit of 100 clips.
            QCOMPARE(store->retention().limit, 100);
            for (const char *text : {"keep me", "drop me", "keep me too"})
                addText(*store, QLatin1String(text));
            // Pinned in this order: "keep me too" first, then the older "keep me".
            QVERIFY(store->setPinned(store->items()[0].id, true));
            QVERIFY(store->setPinned(store->items()[2].id, true));
            // An unknown id returns false and changes nothing.
            QVERIFY(!store->setPinned(QUuid::createUuid(), true));
            pinned = {store->items()[0].id, store->items()[1].id};
            QCOMPARE(texts(*store).first(2), (QStringList{QStringLiteral("keep me too"), QStringLiteral("keep me")}));
            // Worked: these 150 clips plus "drop me" make 151 unpinned clips. The limit of 100
            // keeps clip 50 to clip 149 and drops "drop me". The two pinned clips stay on top, 102
            // records in all.
            for (int i = 0; i < 150; ++i)
                addText(*store, QStringLiteral("clip %1").arg(i));
            // Re-copying a pinned clip updates its time but keeps its place.
            addText(*store, QStringLiteral("keep me"));
            store->persist(true);
        }
        auto store = machine.unlockedStore();
        QCOMPARE(store->items().size(), 102);
        QCOMPARE(store->pinnedCount(), 2);
        QCOMPARE((QList<QUuid>{store->items()[0].id, store->items()[1].id}), pinned);
        QCOMPARE(texts(*store)[2], QStringLiteral("clip 149"));
        QCOMPARE(texts(*store).last(), QStringLiteral("clip 50"));
        QVERIFY(!texts(*store).contains(QStringLiteral("drop me")));

        // Unpinned, a clip goes back among the others by its time (copies made in one millisecond
        // may come in either order).
        QVERIFY(store->setPinned(pinned[1], false));
        QCOMPARE(store->pinnedCount(), 1);
        QCOMPARE(texts(*store).first(), QStringLiteral("keep me too"));
        QVERIFY(texts(*store).indexOf(QStringLiteral("keep me")) < texts(*store).indexOf(QStringLiteral("clip 100")));
        // From index 1 on, the unpinned clips are in descending createdAt order; index 0 is the
        // clip still pinned.
        QVERIFY(std::is_sorted(store->items().cbegin() + 1, store->items().cend(),
                               [](const HistoryItem &a, const HistoryItem &b) { return a.createdAt > b.createdAt; }));
    }

    // Lowering the limits removes at once what they no longer keep, pinned clips excepted.
    void retentionAppliesAtOnce_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("days");
        QTest::addColumn<QStringList>("kept");
        // Worked: 3 is raised to the minimum. Ten unpinned clips, c0 to c9, remain and the day-old
        // and week-old ones go, so the minimum keeps exactly ten. The pinned clip stays
        // regardless.
        QTest::newRow("limit below the minimum is the minimum")
            << 3 << 0 << QStringList{QStringLiteral("pinned old"), QStringLiteral("c0"), QStringLiteral("c1"), QStringLiteral("c2"), QStringLiteral("c3"),
                                     QStringLiteral("c4"), QStringLiteral("c5"), QStringLiteral("c6"), QStringLiteral("c7"), QStringLiteral("c8"), QStringLiteral("c9")};
        // Two days drop the week-old clip but keep the day-old one; the month-old clip stays
        // because it is pinned.
        QTest::newRow("two days") << 100 << 2 << QStringList{QStringLiteral("pinned old"), QStringLiteral("c0"), QStringLiteral("c1"), QStringLiteral("c2"),
                                                             QStringLiteral("c3"), QStringLiteral("c4"), QStringLiteral("c5"), QStringLiteral("c6"),
                                                             QStringLiteral("c7"), QStringLiteral("c8"), QStringLiteral("c9"), QStringLiteral("day old")};
        QTest::newRow("no limit of age") << 100 << 0 << QStringList{QStringLiteral("pinned old"), QStringLiteral("c0"), QStringLiteral("c1"), QStringLiteral("c2"),
                                                                    QStringLiteral("c3"), QStringLiteral("c4"), QStringLiteral("c5"), QStringLiteral("c6"),
                                                                    QStringLiteral("c7"), QStringLiteral("c8"), QStringLiteral("c9"), QStringLiteral("day old"),
                                                                    QStringLiteral("week old")};
    }

    void retentionAppliesAtOnce()
    {
        QFETCH(int, limit);
        QFETCH(int, days);
        QFETCH(QStringList, kept);
        Machine machine;
        // A vault of clips a week, a day and a month old (the month-old one pinned), then ten new.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonArray old;
        const auto record = [&](const QString &text, const QDateTime &at, bool pinned) {
            HistoryItem item;
            item.id = QUuid::createUuid();
            item.createdAt = at;
            item.text = text;
            item.byteSize = text.size();
            item.contentHash = contentHash(text.toUtf8());
            item.pinned = pinned;
            return VaultPayload::toJson(item);
        };
        old << record(QStringLiteral("pinned old"), now.addDays(-30), true) << record(QStringLiteral("day old"), now.addDays(-1), false)
            << record(QStringLiteral("week old"), now.addDays(-7), false);
        {
            auto store = machine.unlockedStore();
            // Opening and persisting once creates the data root and a vault file, which is then
            // replaced by hand.
            store->persist(true);
        }
        QVERIFY(QFile::remove(machine.vault()));
        QFile vault(machine.vault());
        QVERIFY(vault.open(QIODevice::WriteOnly));
        // The hand-made vault holds only an items array, sealed with the machine's stored key so
        // the next store can open it.
        vault.write(AESGCMBox::seal(QJsonDocument(QJsonObject{{QStringLiteral("items"), old}}).toJson(), *machine.keys.stored));
        vault.close();
        auto store = machine.unlockedStore();
        // Added from c9 down, so c0 is newest and comes right after the pinned clip.
        for (int i = 9; i >= 0; --i)
            addText(*store, QStringLiteral("c%1").arg(i));
        // 3 loaded records plus 10 new ones.
        QCOMPARE(store->items().size(), 13);

        // setRetention applies the limits at once, without waiting for another clip to arrive.
        store->setRetention({limit, days});
        QCOMPARE(texts(*store), kept);
        store->persist(true);
        store.reset();
        // A fresh store shows the removals were written, not just applied in memory.
        QCOMPARE(texts(*machine.unlockedStore()), kept);
    }

    void retentionFromSettings_data()
    {
        QTest::addColumn<QVariant>("limit");
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<int>("expectedLimit");
        QTest::addColumn<int>("expectedDays");
        QTest::newRow("unset") << QVariant() << QVariant() << 100 << 0;
        // Numbers stored as strings are read as numbers.
        QTest::newRow("in range") << QVariant(QStringLiteral("10000")) << QVariant(QStringLiteral("30")) << 10000 << 30;
        // Out-of-range values fall back to the defaults of 100 clips and no age limit, unlike
        // setRetention, which raised 3 to the minimum.
        QTest::newRow("out of range") << QVariant(9) << QVariant(-1) << 100 << 0;
        QTest::newRow("not numbers") << QVariant(QStringLiteral("many")) << QVariant(QStringLiteral("forever")) << 100 << 0;
    }

    void retentionFromSettings()
    {
        QFETCH(QVariant, limit);
        QFETCH(QVariant, days);
        QFETCH(int, expectedLimit);
        QFETCH(int, expectedDays);
        Machine machine;
        if (limit.isValid())
            machine.settings.setValue(QLatin1String(HistoryRetention::limitSetting), limit);
        if (days.isValid())
            machine.settings.setValue(QLatin1String(HistoryRetention::daysSetting), days);
        QCOMPARE(HistoryRetention::fromSettings(machine.settings), (HistoryRetention{expectedLimit, expectedDays}));
    }

    // Clearing keeps the pinned clips unless they are asked for too.
    void clearKeepsPinnedUnlessAll()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        const QByteArray png("png");
        store->addImage(png, 1, 1, std::nullopt, contentHash(png));
        addText(*store, QStringLiteral("pinned"));
        addText(*store, QStringLiteral("loose"));
        // After the three adds the list is loose, pinned, image. Pinning index 1 moves "pinned" to
        // the top, which leaves the image at index 2.
        QVERIFY(store->setPinned(store->items()[1].id, true));
        QVERIFY(store->setPinned(store->items()[2].id, true)); // the image
        store->clearAll();
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("pinned"), QStringLiteral("<image>")}));
        store->persist(true);
        QCOMPARE(QDir(machine.root() + QStringLiteral("/images")).count(), 3u); // ".", ".." and the pinned image
        store->clearAll(true);
        QVERIFY(store->items().isEmpty());
        store->persist(true);
        // Once the pinned clips are cleared too, their image file is deleted by the write.
        QVERIFY(QDir(machine.root() + QStringLiteral("/images")).isEmpty());
        store.reset();
        QVERIFY(machine.unlockedStore()->items().isEmpty());
    }

    // An older vault is converted on its first write, and what it held is unchanged.
    void olderVaultConvertsOnWrite()
    {
        Machine machine;
        // The fixture was sealed with the fixed test key, so that key must be in place before any
        // store opens.
        machine.keys.stored = testVaultKey();
        installFixture(machine, QStringLiteral("vault-before-log"));
        QList<HistoryItem> before;
        {
            auto store = machine.unlockedStore();
            before = store->items();
            // The fixture holds four clips. Pinning the oldest and adding one clip makes the write
            // that converts the vault.
            QVERIFY(store->setPinned(before[3].id, true));
            addText(*store, QStringLiteral("new"));
            store->persist(true);
        }
        auto store = machine.unlockedStore();
        QCOMPARE(store->items().size(), 5);
        HistoryItem pinned = before[3];
        pinned.pinned = true;
        QCOMPARE(store->items()[0], pinned);
        QCOMPARE(texts(*store)[1], QStringLiteral("new"));
        // Expected order: the pinned clip, the new one, then the other three fixture clips in
        // their old order, with the image last.
        QCOMPARE(store->items().mid(2), before.first(3));
        QVERIFY(store->imageData(store->items()[4]));
        // vault.enc holds the converted history as of the first write, in the binary form.
        QProcess reader;
        // The Python tool decrypts with the key given in hex and prints the document as JSON; 30
        // seconds bound its run.
        reader.start(QStringLiteral("/usr/bin/python3"), {vaultTool(), QStringLiteral("read"), keyHex(machine), machine.vault()});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        const QJsonObject document = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
        // Generation 1 after the single write from a vault that had no generation.
        QCOMPARE(document.value(QLatin1String("generation")).toInt(), 1);
        QVERIFY(document.value(QLatin1String("items")).toArray()[0].toObject().value(QLatin1String("pinned")).toBool());
    }

    // A vault written by the release before pinned clips and the append log opens as it was.
    void olderVaultOpensUnchanged()
    {
        Machine machine;
        machine.keys.stored = testVaultKey();
        installFixture(machine, QStringLiteral("vault-before-log"));
        auto store = machine.unlockedStore();
        // The older vault opens without the unreadable state.
        QCOMPARE(store->statusText(), QStringLiteral("Unlocked"));
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("caf\u00e9 \U0001F600\nsecond line"),
                                             QStringLiteral("https://example.com/u/abc.jpg"), QStringLiteral("<image>"),
                                             QStringLiteral("oldest plain text")}));
        const QList<HistoryItem> items = store->items();
        QCOMPARE(items[0].id, QUuid::fromString(QStringLiteral("FDDB3760-647E-4895-9FFB-87C0818504E4")));
        QCOMPARE(items[0].appName, QStringLiteral("Editor"));
        QCOMPARE(items[1].deletionUrl, QStringLiteral("https://example.com/delete/abc"));
        QCOMPARE(items[2].imageWidth, 2);
        QCOMPARE(items[2].byteSize, 79);
        // The fixture's image file decrypts to bytes whose hash matches the stored record.
        const QByteArray png = store->imageData(items[2]).value_or(QByteArray());
        QCOMPARE(contentHash(png), items[2].contentHash);
        // createdAt is kept as time since 2001-01-01 UTC, so the expected value is built from that
        // start.
        QCOMPARE(items[3].createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(818'865'238'656));
    }
    void limits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("white space only") << QStringLiteral("  \n\t \r\n") << false;
        // White space around the text does not count toward maxTextLength, so exactly the limit
        // plus padding is kept.
        QTest::newRow("exactly the limit after trimming")
            << QStringLiteral("\n ") + QString(HistoryStore::maxTextLength, QLatin1Char('a')) + QStringLiteral(" \n")
            << true;
        // One character over the limit, with nothing to trim, is refused.
        QTest::newRow("one over the limit") << QString(HistoryStore::maxTextLength + 1, QLatin1Char('a')) << false;
    }

    void limits()
    {
        QFETCH(QString, text);
        QFETCH(bool, kept);
        Machine machine;
        auto store = machine.unlockedStore();
        addText(*store, text);
        QCOMPARE(store->items().size(), kept ? 1 : 0);
        if (kept) {
            QCOMPARE(*store->items().first().text, text); // stored untrimmed
            // byteSize counts the UTF-8 bytes of the untrimmed text.
            QCOMPARE(store->items().first().byteSize, text.toUtf8().size());
        }
    }

    void imageLimit()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        const QByteArray atLimit(HistoryStore::maxImageBytes, 'p');
        // maxImageBytes is inclusive: this image is kept, and the next one, a byte over, is
        // dropped.
        store->addImage(atLimit, 10, 20, std::nullopt, contentHash(atLimit));
        const QByteArray over(HistoryStore::maxImageBytes + 1, 'q');
        store->addImage(over, 10, 20, std::nullopt, contentHash(over));
        QCOMPARE(store->items().size(), 1);
        const HistoryItem &image = store->items().first();
        QCOMPARE(image.byteSize, HistoryStore::maxImageBytes);
        // 40 characters are a 36-character UUID plus ".enc"; the check below wants the UUID
        // upper-case with a lower-case extension.
        QCOMPARE(image.imageFilename->size(), 40);
        QVERIFY(image.imageFilename->endsWith(QLatin1String(".enc")));
        QCOMPARE(*image.imageFilename, image.imageFilename->toUpper().replace(QLatin1String(".ENC"), QLatin1String(".enc")));
    }

    void duplicateMovesToFrontKeepingItsId()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        addText(*store, QStringLiteral("A"));
        addText(*store, QStringLiteral("B"));
        const HistoryItem first = store->items().last();
        // Waiting 2 ms makes the re-copy's time strictly later, so the greater-than check below
        // cannot tie.
        QTest::qWait(2);
        addText(*store, QStringLiteral("A"));
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        // The duplicate keeps the first record's id and moves it to the front instead of adding a
        // second record.
        QCOMPARE(store->items().first().id, first.id);
        QVERIFY(store->items().first().createdAt > first.createdAt);
    }

    void hundredAndFirstDropsOldestWithItsImage()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        const QByteArray png("not really a png");
        store->addImage(png, 1, 1, std::nullopt, contentHash(png));
        const QString imageFile = machine.root() + QStringLiteral("/images/") + *store->items().first().imageFilename;
        // The image is the oldest clip, so the hundredth text pushes it out; after persist, its
        // encrypted file is gone too.
        for (int i = 0; i < HistoryRetention::defaultLimit; ++i)
            addText(*store, QStringLiteral("clip %1").arg(i));
        store->persist(true);
        QCOMPARE(store->items().size(), HistoryRetention::defaultLimit);
        QCOMPARE(*store->items().first().text, QStringLiteral("clip 99"));
        QCOMPARE(*store->items().last().text, QStringLiteral("clip 0"));
        QVERIFY(!QFile::exists(imageFile));
    }

    void clipsWaitWhileLocked()
    {
        Machine machine;
        // machine.store() gives a locked store. Clips wait in a pending queue, where the repeated
        // "A" does not add a second entry.
        auto store = machine.store();
        for (const char *text : {"A", "B", "A"})
            addText(*store, QLatin1String(text));
        QCOMPARE(store->pendingCount(), 2);
        QVERIFY(store->items().isEmpty());
        // Nothing is written to disk while the store is locked.
        QVERIFY(!QFile::exists(machine.vault()));

        // The fake presence check answers "verified" once, which unlockOnLaunch needs before it
        // loads.
        machine.presence.results = {{Outcome::verified, {}}};
        QCoro::waitFor(store->unlockOnLaunch());
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
        QCOMPARE(store->pendingCount(), 0);
    }

    void lockedKeepsTheNewestHundred()
    {
        Machine machine;
        auto store = machine.store();
        for (int i = 0; i < 150; ++i)
            addText(*store, QString::number(i));
        // The pending queue stops at maxPending and keeps the newest clips, so 149 down to 50
        // survive the unlock.
        QCOMPARE(store->pendingCount(), HistoryStore::maxPending);
        machine.presence.results = {{Outcome::verified, {}}};
        QCoro::waitFor(store->unlockOnLaunch());
        QCOMPARE(store->items().size(), 100);
        QCOMPARE(*store->items().first().text, QStringLiteral("149"));
        QCOMPARE(*store->items().last().text, QStringLiteral("50"));
    }

    void pendingDuplicatePromotesTheLoadedRecord()
    {
        Machine machine;
        {
            auto store = machine.unlockedStore();
            addText(*store, QStringLiteral("old"));
            addText(*store, QStringLiteral("newer"));
            store->persist(true);
        }
        auto store = machine.store();
        // The pending "old" matches a record loaded from the vault. After the unlock that record
        // moves to the front instead of appearing twice.
        addText(*store, QStringLiteral("old"));
        QCoro::waitFor(store->unlockOnLaunch()); // same boot: silent
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("old"), QStringLiteral("newer")}));
    }

    void survivesRestart()
    {
        Machine machine;
        QList<HistoryItem> written;
        QByteArray png("\x89PNG fake bytes");
        {
            auto store = machine.unlockedStore();
            addText(*store, QStringLiteral("first"));
            store->addImage(png, 3, 4, std::nullopt, contentHash(png));
            addText(*store, QStringLiteral("third\nline"));
            store->persist(true);
            written = store->items();
        }
        auto store = machine.unlockedStore();
        QCOMPARE(store->statusText(), QStringLiteral("Unlocked"));
        QCOMPARE(store->items(), written);
        // The image bytes come back from their encrypted file unchanged.
        QCOMPARE(store->imageData(store->items()[1]).value_or(QByteArray()), png);

        // A damaged image file only loses its picture.
        const QString imageFile = machine.root() + QStringLiteral("/images/") + *written[1].imageFilename;
        QFile damaged(imageFile);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        // Two bytes overwritten inside the image file make it unreadable. The record stays and
        // imageData returns nothing.
        damaged.seek(20);
        damaged.write("xx");
        damaged.close();
        auto again = machine.unlockedStore();
        QVERIFY(!again->imageData(again->items()[1]));
        QCOMPARE(again->items().size(), 3);
    }

    void filesAreOwnerOnly()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        const QByteArray png("png");
        store->addImage(png, 1, 1, std::nullopt, contentHash(png));
        store->persist(true);
        // Files are readable and writable by the owner only, and directories are 0700.
        QCOMPARE(mode(machine.vault()), 0600);
        QCOMPARE(mode(machine.root() + QStringLiteral("/images/") + *store->items().first().imageFilename), 0600);
        QCOMPARE(mode(machine.root()), 0700);
        QCOMPARE(mode(machine.root() + QStringLiteral("/images")), 0700);
    }

    void clearAllEmptiesFilesToo()
    {
        Machine machine;
        {
            auto store = machine.unlockedStore();
            const QByteArray png("png");
            store->addImage(png, 1, 1, std::nullopt, contentHash(png));
            addText(*store, QStringLiteral("text"));
            // With no pinned clips, clearAll empties the list and, once persisted, the images
            // directory.
            store->clearAll();
            store->persist(true);
        }
        QVERIFY(QDir(machine.root() + QStringLiteral("/images")).isEmpty());
        auto store = machine.unlockedStore();
        QVERIFY(store->items().isEmpty());
        QCOMPARE(store->statusText(), QStringLiteral("Unlocked"));
    }

    void deleteAndTouch()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        for (const char *text : {"a", "b", "c"})
            addText(*store, QLatin1String(text));
        const HistoryItem b = store->items()[1];
        // touch moves an existing record to the front and keeps its id.
        store->touch(b);
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
        QCOMPARE(store->items().first().id, b.id);
        store->remove(b);
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("c"), QStringLiteral("a")}));
        store->touch(b); // gone: nothing happens
        QCOMPARE(store->items().size(), 2);
    }

    // A removed record comes back at its place, or last when the history grew shorter; not when
    // the same content is in the history again.
    void restoreAfterRemove_data()
    {
        QTest::addColumn<QStringList>("meanwhile"); // "-x" removes x, "+x" adds x
        QTest::addColumn<QStringList>("after");
        // b was at index 1 of c, b, a, so restoring at 1 puts it back exactly when nothing changed
        // meanwhile.
        QTest::newRow("at its place") << QStringList{} << QStringList{"c", "b", "a"};
        // With d added, the list is d, c, a, and index 1 places b between d and c.
        QTest::newRow("a clip added meanwhile") << QStringList{"+d"} << QStringList{"d", "b", "c", "a"};
        // With the list emptied, index 1 is past its end, so b goes last, which here is also
        // first.
        QTest::newRow("last of a shorter history") << QStringList{"-c", "-a"} << QStringList{"b"};
        // A new b is already in the history, so the removed record is not restored and no
        // duplicate appears.
        QTest::newRow("copied again meanwhile") << QStringList{"+b"} << QStringList{"b", "c", "a"};
    }

    void restoreAfterRemove()
    {
        QFETCH(QStringList, meanwhile);
        QFETCH(QStringList, after);
        Machine machine;
        auto store = machine.unlockedStore();
        for (const char *text : {"a", "b", "c"})
            addText(*store, QLatin1String(text));
        const HistoryItem b = store->items()[1];
        store->remove(b);
        for (const QString &change : meanwhile) {
            if (change.startsWith(u'+'))
                addText(*store, change.mid(1));
            else
                store->remove(*std::find_if(store->items().cbegin(), store->items().cend(),
                                            [&](const HistoryItem &item) { return item.textString() == change.mid(1); }));
        }
        // restore gets the removed record and the index it had when removed.
        store->restore(b, 1, {});
        QCOMPARE(texts(*store), after);
        store->persist(true);
        QCOMPARE(texts(*machine.unlockedStore()), after);
    }

    // A history command that changes nothing leaves the vault file as it is.
    void clearingAnEmptyHistoryWritesNothing()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        addText(*store, QStringLiteral("a"));
        store->clearAll();
        // written() completes once the pending write has reached the file, so the stat below sees
        // the final state.
        QCoro::waitFor(store->written());
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(machine.vault()).constData(), &before), 0);
        store->clearAll();
        QCoro::waitFor(store->written());
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(machine.vault()).constData(), &after), 0);
        // The same inode and modification time show the second clear neither replaced nor rewrote
        // the file.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    }

    // An unreadable vault is shown as such, and kept aside instead of being overwritten.
    void unreadableVaultIsMovedAsideNotLost()
    {
        Machine machine;
        QDir().mkpath(machine.root());
        QFile foreign(machine.vault());
        QVERIFY(foreign.open(QIODevice::WriteOnly));
        // Sealed with a fresh random key, so the store's key cannot open it.
        const QByteArray sealedElsewhere = AESGCMBox::seal(R"({"items":[]})", VaultKey::generate());
        foreign.write(sealedElsewhere);
        foreign.close();

        auto store = machine.unlockedStore();
        QVERIFY(store->isUnlocked());
        // The store still unlocks, reports the vault as unreadable and shows an empty list.
        QCOMPARE(store->statusText(), QStringLiteral("Unlocked \u2014 vault unreadable"));
        QVERIFY(store->items().isEmpty());

        addText(*store, QStringLiteral("fresh"));
        store->persist(true);
        // On the first write, the old file is renamed with an "unreadable-" suffix; its bytes must
        // be exactly those written above.
        const QStringList aside = QDir(machine.root()).entryList({QStringLiteral("vault.enc.unreadable-*")});
        QCOMPARE(aside.size(), 1);
        QFile kept(machine.root() + QLatin1Char('/') + aside.first());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), sealedElsewhere);
        QCOMPARE(texts(*machine.unlockedStore()), QStringList{QStringLiteral("fresh")});
    }

    void overlappingUnlocksLoadOnce()
    {
        Machine machine;
        {
            auto store = machine.unlockedStore();
            addText(*store, QStringLiteral("saved"));
            store->persist(true);
        }
        // A boot time unlike the one the vault was saved under makes the presence check necessary
        // again; one "verified" result is queued for it.
        machine.boot.time = 1'800'000'000; // a new boot: the dialog is needed
        machine.presence.reset();
        machine.presence.results = {{Outcome::verified, {}}};
        auto store = machine.store();
        addText(*store, QStringLiteral("while locked"));
        // Two unlocks start before either finishes and are awaited in reverse order; both must
        // share one presence check and one load.
        auto first = store->unlockOnLaunch();
        auto second = store->unlockOnLaunch();
        QCoro::waitFor(std::move(second));
        QCoro::waitFor(std::move(first));
        QCOMPARE(machine.presence.calls, 1);
        // The clip taken while locked goes before the loaded record.
        QCOMPARE(texts(*store), (QStringList{QStringLiteral("while locked"), QStringLiteral("saved")}));
    }

    // A full history is read, opened and parsed off the UI thread: a timer there keeps ticking,
    // a clip taken meanwhile lands in front of the loaded records, a change made meanwhile does
    // not write the still-empty list over the vault, and whoever waits for the history gets it whole.
    void fullHistoryLoadsOffTheUIThread()
    {
        Machine machine;
        const QString megabyte(HistoryStore::maxTextLength, QLatin1Char('x'));
        QList<HistoryItem> full;
        {
            auto store = machine.unlockedStore();
            for (int i = 0; i < HistoryRetention::defaultLimit; ++i)
                addText(*store, QString::number(i) + megabyte.left(megabyte.size() - 4));
            store->persist(true);
            full = store->items();
        }
        auto store = machine.store();
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        // A 1 ms timer records the longest gap between ticks, which grows if the UI thread is
        // blocked.
        ticker.setInterval(1);
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        bool sawLoading = false;
        connect(store.get(), &HistoryStore::isUnlockedChanged, this, [&] {
            // Unlocked; the load starts right after this.
            sawLoading = !store->isLoaded();
            // This clip arrives while the list is still empty and must end up before all the
            // loaded records.
            addText(*store, QStringLiteral("copied while loading"));
            store->remove(full.first()); // nothing to remove yet, and nothing written
        });
        sinceTick.start();
        ticker.start();
        auto loading = store->unlockOnLaunch();
        QTRY_VERIFY(store->isUnlocked());
        QVERIFY(sawLoading);
        auto waiter = store->unlockOnLaunch(); // what a command does until the history is loaded
        QCoro::waitFor(std::move(waiter));
        ticker.stop();
        QVERIFY(store->isLoaded());
        QCOMPARE(store->items().size(), HistoryRetention::defaultLimit);
        // The limit still holds after the load: the new clip plus the 99 newest loaded ones make
        // 100, and the oldest saved clip is dropped.
        QCOMPARE(store->items().first().text, QStringLiteral("copied while loading"));
        QCOMPARE(store->items().mid(1), full.first(HistoryRetention::defaultLimit - 1));
        QCoro::waitFor(std::move(loading));
        // A guard, not a figure (the benchmark has that): a load on the UI thread stalls it for
        // seconds; scheduling on a busy machine may cost a few hundred milliseconds.
        QVERIFY2(longestGap < 500, qPrintable(QStringLiteral("the UI thread stalled %1 ms").arg(longestGap)));
    }

    // The vault is a file format: an independent implementation reads ours and we read its.
    void vaultOpensInAnotherImplementation()
    {
        Machine machine;
        auto store = machine.unlockedStore();
        addText(*store, QStringLiteral("caf\u00e9 \U0001F600\nline"));
        const QByteArray png("png bytes");
        store->addImage(png, 640, 480, std::nullopt, contentHash(png));
        store->persist(true);
        // Other readers open the compacted document: whether the second clip is still in the log
        // depends on whether the store's writes were joined, so the list is compacted here.
        VaultFile(machine.root()).write(store->items(), *machine.keys.stored);

        QProcess reader;
        // vault_tool.py runs under /usr/bin/python3 with the same key and path arguments as the
        // reader in the conversion test.
        reader.start(QStringLiteral("/usr/bin/python3"), {vaultTool(), QStringLiteral("read"), keyHex(machine), machine.vault()});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        const QJsonArray items = QJsonDocument::fromJson(reader.readAllStandardOutput()).object().value(QLatin1String("items")).toArray();
        QCOMPARE(items.size(), 2);
        // items[0] is the image, the newer of the two clips.
        const QJsonObject image = items[0].toObject();
        QCOMPARE(image.value(QLatin1String("kind")).toString(), QStringLiteral("image"));
        QCOMPARE(image.value(QLatin1String("imageWidth")).toInt(), 640);
        QCOMPARE(image.value(QLatin1String("contentHash")).toString(), contentHash(png));
        QCOMPARE(items[1].toObject().value(QLatin1String("text")).toString(), QStringLiteral("caf\u00e9 \U0001F600\nline"));
        // Ids are written upper-case without braces.
        QCOMPARE(items[1].toObject().value(QLatin1String("id")).toString(), store->items()[1].id.toString(QUuid::WithoutBraces).toUpper());

        // A hand-written document with a null bundleId and an unknown futureKey, both of which
        // must be accepted. createdAt of 700000000.25 seconds from 2001 becomes 700'000'000'250 ms
        // below.
        const QString document = QStringLiteral(
            R"({"items":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","kind":"text","createdAt":700000000.25,)"
            R"("bundleId":null,"text":"written elsewhere","byteSize":17,"contentHash":"%1","futureKey":[1,2]}]})")
                                     .arg(contentHash("written elsewhere"));
        QProcess writer;
        writer.start(QStringLiteral("/usr/bin/python3"),
                     {vaultTool(), QStringLiteral("write"), keyHex(machine), machine.vault(), document});
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        // The first store is closed and a new one opened, so the records come only from the file
        // the tool wrote.
        store.reset();
        auto reopened = machine.unlockedStore();
        QCOMPARE(reopened->statusText(), QStringLiteral("Unlocked"));
        QCOMPARE(texts(*reopened), QStringList{QStringLiteral("written elsewhere")});
        const HistoryItem &item = reopened->items().first();
        QCOMPARE(item.id, QUuid::fromString(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E")));
        QCOMPARE(item.createdAt, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(700'000'000'250));
        // A null bundleId reads as unset.
        QVERIFY(!item.bundleId);
    }
};

// Runs the slots under a QCoreApplication with no GUI; the moc include supplies this class's
// Q_OBJECT code.
QTEST_GUILESS_MAIN(TestHistoryStore)
#include "tst_historystore.moc"
