// Prints how long the vault takes to load (read, open, decode, replay the log): a history of
// `small` texts of 1,000 characters and `big` texts of 1,000,000 (10,000 and 100 unless told),
// once as the clips left it (vault.enc and the log of the changes since its last compaction) and
// once compacted (vault.enc alone). Medians of `rounds` loads, each in a process of its own as at
// a start (fresh memory costs a page fault per page), from the page cache.
//   bench_vault_load [small=10000] [big=100] [rounds=5]
//   bench_vault_load --load ROOT RECORDS   (one load, for the above: prints its milliseconds)
#include "history/VaultFile.h"
#include "history/VaultTestKey.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace tesmor;

namespace {

// Words of random letters, a line break now and then: what JSON had to escape, as copied text has.
HistoryItem textRecord(int seed, qsizetype characters)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.createdAt = QDateTime::currentDateTimeUtc();
    QByteArray text = QByteArray::number(seed) + ' ';
    text.reserve(characters);
    auto *random = QRandomGenerator::global();
    while (text.size() < characters) {
        for (int i = 0, word = 1 + int(random->bounded(9)); i < word; ++i)
            text += char('a' + random->bounded(26));
        text += random->bounded(12) == 0 ? '\n' : ' ';
    }
    text.truncate(characters);
    item.text = QString::fromLatin1(text);
    item.byteSize = characters;
    item.contentHash = contentHash(item.text->utf8());
    return item;
}

int loadOnce(const QString &root, qsizetype expected)
{
    QElapsedTimer timer;
    timer.start();
    const QList<HistoryItem> items = VaultFile(root).load(testVaultKey());
    std::printf("%f\n", timer.nsecsElapsed() / 1e6);
    return items.size() == expected ? 0 : 1;
}

double medianLoadMs(const QString &root, int rounds, qsizetype expected)
{
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QProcess load;
        load.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), root, QString::number(expected)});
        if (!load.waitForFinished(120'000) || load.exitCode() != 0)
            qFatal("the load failed or missed records");
        times << load.readAllStandardOutput().trimmed().toDouble();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--load"))
        return loadOnce(app.arguments().value(2), app.arguments().value(3).toLongLong());
    const int small = app.arguments().value(1, QStringLiteral("10000")).toInt();
    const int big = app.arguments().value(2, QStringLiteral("100")).toInt();
    const int rounds = std::max(1, app.arguments().value(3, QStringLiteral("5")).toInt());
    const VaultKey key = testVaultKey();
    QTemporaryDir dir;
    const QString root = dir.path();

    // The small clips first, written at once; then the big ones as they come, one write each.
    QList<HistoryItem> items;
    for (int i = 0; i < small; ++i)
        items.prepend(textRecord(i, 1000));
    VaultFile vault(root);
    vault.load(key);
    vault.write(items, key);
    for (int i = 0; i < big; ++i) {
        items.prepend(textRecord(small + i, 1'000'000));
        vault.write(items, key);
    }
    const auto megabytes = [&](const QString &path) { return QFileInfo(path).size() / 1e6; };
    std::printf("%d records of 1,000 characters and %d of 1,000,000, medians of %d loads:\n", small, big, rounds);
    std::printf("  vault.enc %.1f MB and vault.log %.1f MB: %.0f ms\n", megabytes(vault.basePath()), megabytes(vault.logPath()),
                medianLoadMs(root, rounds, items.size()));
    VaultFile(root).write(items, key); // unloaded, it compacts
    std::printf("  vault.enc %.1f MB alone: %.0f ms\n", megabytes(vault.basePath()), medianLoadMs(root, rounds, items.size()));
    return 0;
}
