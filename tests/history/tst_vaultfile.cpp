#include "crypto/AESGCMBox.h"
#include "history/VaultFile.h"
#include "history/VaultPayload.h"
#include "VaultTestKey.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <csignal>

using namespace tesmor;

namespace {

HistoryItem textRecord(const QString &text)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.text = text;
    item.byteSize = text.toUtf8().size();
    item.contentHash = contentHash(text.toUtf8());
    return item;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// data/history/vault-json-log: vault.enc of generation 1 holding [link, image] and two log entries,
// one adding `plain` first, one pinning the image; written in the JSON form by the release before
// the binary one.
QList<HistoryItem> olderVaultWithLog()
{
    const auto record = [](const char *id, qint64 msecs, const QString &text) {
        HistoryItem item;
        item.id = QUuid::fromString(QLatin1String(id));
        item.createdAt = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        item.text = text;
        item.byteSize = text.toUtf8().size();
        item.contentHash = contentHash(text.toUtf8());
        return item;
    };
    HistoryItem plain = record("0B7E6B0A-1C1D-4F3E-8A52-6D1D6F2C9A01", 1'700'000'000'123, QStringLiteral("caf\u00e9 \U0001F600\nline two"));
    plain.appName = QStringLiteral("Editor");
    plain.bundleId = QStringLiteral("org.example.Editor.desktop");
    HistoryItem link = record("5C2F3B8E-2B47-4A8B-9E0D-7A3C1E4F5B02", 1'700'000'100'456, QStringLiteral("https://img.example/i/1.png"));
    link.deletionUrl = QStringLiteral("https://img.example/d/1");
    link.appName = QString();
    HistoryItem image;
    image.id = QUuid::fromString(QLatin1String("9A1B2C3D-4E5F-4061-8273-94A5B6C7D803"));
    image.kind = ClipKind::image;
    image.createdAt = QDateTime::fromMSecsSinceEpoch(1'600'000'000'789, Qt::UTC);
    image.imageFilename = QStringLiteral("9A1B2C3D-4E5F-4061-8273-94A5B6C7D803.png");
    image.imageWidth = 640;
    image.imageHeight = 480;
    image.byteSize = 1234;
    image.contentHash = contentHash("png");
    image.pinned = true;
    return {image, plain, link};
}

void installOlderVault(const QString &root)
{
    const QString from = QFINDTESTDATA("../data/history/vault-json-log");
    QVERIFY(!from.isEmpty());
    for (const char *name : {"vault.enc", "vault.log"}) {
        QVERIFY(QFile::copy(from + QLatin1Char('/') + QLatin1String(name), root + QLatin1Char('/') + QLatin1String(name)));
        QVERIFY(QFile::setPermissions(root + QLatin1Char('/') + QLatin1String(name), QFile::ReadOwner | QFile::WriteOwner));
    }
}

// A log entry as the vault appends it: its length, then the sealed change.
QByteArray logEntry(const QByteArray &change, const VaultKey &key)
{
    const QByteArray sealed = AESGCMBox::seal(change, key);
    QByteArray entry(4, Qt::Uninitialized);
    qToBigEndian<quint32>(quint32(sealed.size()), entry.data());
    return entry + sealed;
}

} // namespace

class TestVaultFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A new clip appends about its own size; the whole history is not written again.
    void aChangeAppendsOnlyItself()
    {
        QTemporaryDir dir;
        const VaultKey key = testVaultKey();
        QList<HistoryItem> items;
        for (int i = 0; i < 10; ++i)
            items.prepend(textRecord(QString(100'000, QChar(u'a' + i))));
        {
            VaultFile vault(dir.path());
            vault.load(key);
            vault.write(items, key);
        }
        const QByteArray base = contents(dir.filePath(QStringLiteral("vault.enc")));
        QVERIFY(base.size() > 1'000'000);

        VaultFile vault(dir.path());
        QCOMPARE(vault.load(key), items);
        items.prepend(textRecord(QString(1000, QChar(u'z'))));
        items[5].pinned = true;
        items.move(8, 1);
        items.removeLast();
        vault.write(items, key);
        QCOMPARE(contents(dir.filePath(QStringLiteral("vault.enc"))), base);
        const qint64 logSize = QFileInfo(dir.filePath(QStringLiteral("vault.log"))).size();
        // The new clip and the pinned one (a changed record is carried whole), and a few hundred
        // bytes of framing.
        QVERIFY2(logSize > 0 && logSize < 1000 + 100'000 + 2000, qPrintable(QString::number(logSize)));
        QCOMPARE(VaultFile(dir.path()).load(key), items);
    }

    // Whatever the log holds that does not follow on from vault.enc is dropped, never misapplied,
    // and the next write leaves files that hold exactly the history written.
    void damagedOrStaleLogsAreDropped_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("changesKept");
        QTest::newRow("torn last entry") << QStringLiteral("truncate") << 2;
        QTest::newRow("altered byte in the second entry") << QStringLiteral("flip") << 1;
        QTest::newRow("vault.enc rewritten by an older release") << QStringLiteral("older") << 0;
    }

    void damagedOrStaleLogsAreDropped()
    {
        QFETCH(QString, damage);
        QFETCH(int, changesKept);
        QTemporaryDir dir;
        const VaultKey key = testVaultKey();
        QList<QList<HistoryItem>> states{{textRecord(QStringLiteral("base"))}};
        {
            VaultFile vault(dir.path());
            vault.load(key);
            vault.write(states.last(), key); // the first write makes vault.enc
            for (const char *text : {"one", "two", "three"}) {
                states.append(states.last());
                states.last().prepend(textRecord(QLatin1String(text)));
                vault.write(states.last(), key);
            }
        }
        const QString logPath = dir.filePath(QStringLiteral("vault.log"));
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadWrite));
        QByteArray bytes = log.readAll();
        if (damage == QLatin1String("truncate")) {
            bytes.chop(3);
        } else if (damage == QLatin1String("flip")) {
            const qsizetype second = 4 + qFromBigEndian<quint32>(bytes.constData());
            bytes[second + 40] = char(bytes[second + 40] ^ 0x01);
        } else {
            // What an older release writes: the whole list, without a generation.
            QVERIFY(QFile::remove(dir.filePath(QStringLiteral("vault.enc"))));
            QFile base(dir.filePath(QStringLiteral("vault.enc")));
            QVERIFY(base.open(QIODevice::WriteOnly));
            base.write(AESGCMBox::seal(olderVaultDocument(states.first()), key));
        }
        log.resize(0);
        log.seek(0);
        log.write(bytes);
        log.close();

        VaultFile vault(dir.path());
        QCOMPARE(vault.load(key), states.at(changesKept));
        QList<HistoryItem> next = states.at(changesKept);
        next.prepend(textRecord(QStringLiteral("after the damage")));
        vault.write(next, key);
        next.prepend(textRecord(QStringLiteral("and one more")));
        vault.write(next, key);
        QCOMPARE(VaultFile(dir.path()).load(key), next);
    }

    // A vault and log of the JSON form open as they were, and the first write converts both:
    // vault.enc takes the binary form and the log starts over.
    void olderVaultAndLogOpenAndConvert()
    {
        QTemporaryDir dir;
        installOlderVault(dir.path());
        const VaultKey key = testVaultKey();
        VaultFile vault(dir.path());
        QList<HistoryItem> items = vault.load(key);
        QCOMPARE(items, olderVaultWithLog());
        items.prepend(textRecord(QStringLiteral("new")));
        vault.write(items, key);
        const QByteArray document = AESGCMBox::open(contents(dir.filePath(QStringLiteral("vault.enc"))), key);
        QVERIFY(document.startsWith("\xD9\xD9\xF7"));
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("vault.log"))).size(), 0);
        QCOMPARE(VaultFile(dir.path()).load(key), items);
    }

    // An entry that is sealed and authentic but not a change that fits (the cipher catches torn and
    // altered bytes) ends the log there: it and what follows are dropped, nothing is misapplied.
    void authenticButDamagedEntriesEndTheLog_data()
    {
        QTest::addColumn<QByteArray>("change");
        const auto tagged = [](const QCborValue &list) {
            return QCborValue(QCborKnownTags::Signature,
                              QCborMap{{QStringLiteral("generation"), 1}, {QStringLiteral("sequence"), 3}, {QStringLiteral("list"), list}})
                .toCbor();
        };
        QTest::newRow("run past the end") << tagged(QCborArray{QCborArray{0, 99}});
        QTest::newRow("empty run") << tagged(QCborArray{QCborArray{0, 0}});
        QTest::newRow("run at a negative place") << tagged(QCborArray{QCborArray{-1, 2}});
        QTest::newRow("the whole list twice") << tagged(QCborArray{QCborArray{0, 4}, QCborArray{0, 4}});
        QTest::newRow("run of the largest count") << tagged(QCborArray{QCborArray{1, std::numeric_limits<qint64>::max()}});
        QTest::newRow("record without an id") << tagged(QCborArray{QCborMap{{QStringLiteral("kind"), QStringLiteral("text")}}});
        QTest::newRow("list of 2^62 parts")
            << QByteArray("\xD9\xD9\xF7\xA3") + QCborValue(QStringLiteral("generation")).toCbor() + QCborValue(1).toCbor()
                + QCborValue(QStringLiteral("sequence")).toCbor() + QCborValue(3).toCbor()
                + QCborValue(QStringLiteral("list")).toCbor() + QByteArray::fromHex("9B4000000000000000");
        QTest::newRow("a JSON record with a numeric text")
            << QByteArray("{\"generation\":1,\"sequence\":3,\"list\":[{\"id\":\"5C2F3B8E-2B47-4A8B-9E0D-7A3C1E4F5B02\","
                          "\"kind\":\"text\",\"createdAt\":1,\"byteSize\":1,\"contentHash\":\"\",\"text\":5}]}");
        QTest::newRow("neither form") << QByteArray("garbage");
    }

    void authenticButDamagedEntriesEndTheLog()
    {
        QFETCH(QByteArray, change);
        QTemporaryDir dir;
        const VaultKey key = testVaultKey();
        QList<HistoryItem> items{textRecord(QStringLiteral("base"))};
        {
            VaultFile vault(dir.path());
            vault.load(key);
            vault.write(items, key); // generation 1
            for (const char *text : {"one", "two", "three"}) {
                items.prepend(textRecord(QLatin1String(text)));
                vault.write(items, key); // sequences 0 to 2
            }
        }
        QFile log(dir.filePath(QStringLiteral("vault.log")));
        QVERIFY(log.open(QIODevice::Append));
        const VaultPayload::Change next{1, 4, {VaultPayload::Change::Run{0, 1}}};
        log.write(logEntry(change, key) + logEntry(VaultPayload::encodeChange(next), key));
        log.close();

        VaultFile vault(dir.path());
        QCOMPARE(vault.load(key), items);
        items.prepend(textRecord(QStringLiteral("after the damage")));
        vault.write(items, key);
        QCOMPARE(VaultFile(dir.path()).load(key), items);
    }

    // A writer killed at random points (a fixed seed) leaves a vault that opens with every change
    // it finished, and the one under way either whole or not at all.
    void killedWriterLeavesAnOpenableVault()
    {
        QTemporaryDir dir;
        const VaultKey key = testVaultKey();
        QRandomGenerator random(20261213);
        // From a vault of the JSON form, so that the kills land in its conversion too.
        installOlderVault(dir.path());
        QByteArray stored = historyDigest(olderVaultWithLog());
        for (int round = 0; round < 60; ++round) {
            QProcess writer;
            writer.start(QStringLiteral(VAULT_WRITER), {dir.path()});
            QVERIFY(writer.waitForStarted());
            // An odd count of lines ends after a "will": the kill lands while a write is under way,
            // as it does in three rounds of four.
            const int lines = 1 + 2 * int(random.bounded(12)) + (random.bounded(4) == 0 ? 1 : 0);
            QByteArray will;
            QByteArray done = stored;
            const auto readLine = [&] {
                const QList<QByteArray> words = writer.readLine().trimmed().split(' ');
                if (words.size() == 2)
                    (words[0] == "will" ? will : done) = words[1];
            };
            for (int line = 0; line < lines; ++line) {
                while (!writer.canReadLine())
                    QVERIFY2(writer.waitForReadyRead(30000), "the writer stopped writing");
                readLine();
            }
            // Then a random instant more: the kill point, within a write or between two.
            QThread::usleep(random.bounded(20'000));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(30000));
            // The writer went on until the signal landed: what it said meanwhile counts too.
            while (writer.canReadLine())
                readLine();

            QList<HistoryItem> loaded;
            try {
                loaded = VaultFile(dir.path()).load(key);
            } catch (const std::exception &error) {
                QFAIL(qPrintable(QStringLiteral("round %1: the vault does not open: %2").arg(round).arg(QLatin1String(error.what()))));
            }
            stored = historyDigest(loaded);
            QVERIFY2(stored == done || stored == will,
                     qPrintable(QStringLiteral("round %1: the vault holds neither the last written history nor the next").arg(round)));
        }
    }
};

QTEST_GUILESS_MAIN(TestVaultFile)
#include "tst_vaultfile.moc"
