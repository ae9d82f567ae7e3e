#include "crypto/AESGCMBox.h"
#include "history/VaultFile.h"
#include "VaultTestKey.h"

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
            base.write(AESGCMBox::seal(VaultPayload::encode(states.first()), key));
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

    // A writer killed at random points (a fixed seed) leaves a vault that opens with every change
    // it finished, and the one under way either whole or not at all.
    void killedWriterLeavesAnOpenableVault()
    {
        QTemporaryDir dir;
        const VaultKey key = testVaultKey();
        QRandomGenerator random(20261213);
        QByteArray stored = historyDigest({});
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
