// Prints what persisting a full history costs: 100 text records of 1,000,000 characters each,
// next to sealing and writing the same number of bytes, the UI thread's share of an addText, and
// the bytes written to disk per new clip (/proc/self/io) against the goal of twice the clip's size
// plus 64 KiB (write_bytes needs a disk-backed temporary folder: tmpfs counts none).
#include "crypto/AESGCMBox.h"
#include "history/HistoryStore.h"
#include "history/VaultPayload.h"
#include "platform/OwnerOnlyFiles.h"
#include "support/FakeMachine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <algorithm>
#include <functional>

using namespace tesmor;

namespace {

constexpr int rounds = 5;

// Median wall time of `rounds` runs, in milliseconds.
double medianMs(const std::function<void()> &work)
{
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times << timer.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times[rounds / 2];
}

QString bigText(int seed)
{
    QString text(HistoryStore::maxTextLength, QLatin1Char('a' + seed % 26));
    text.replace(0, 8, QString::number(seed).rightJustified(8, QLatin1Char('0')));
    return text;
}

// A counter of /proc/self/io: "write_bytes" (what reaches the block layer) or "wchar" (what
// write calls were given).
qint64 ioCounter(const QByteArray &name)
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FakeMachine machine;
    const std::unique_ptr<HistoryStore> unlocked = machine.unlockedStore();
    HistoryStore &store = *unlocked;

    for (int i = 0; i < HistoryRetention::defaultLimit; ++i) {
        const QString text = bigText(i);
        store.addText(text, std::nullopt, contentHash(text.toUtf8()));
    }
    store.persist(true);

    const qsizetype vaultBytes = VaultPayload::encode(store.items()).size();
    // A new clip's write: now the change alone, where every write used to seal the whole list.
    int written = 0;
    const double persistMs = medianMs([&] {
        const QString text = bigText(500 + written++);
        store.addText(text, std::nullopt, contentHash(text.toUtf8()));
        store.persist(true);
    });
    const QByteArray plain(vaultBytes, 'x');
    const QString rawPath = machine.dir.filePath(QStringLiteral("raw.enc"));
    const double sealWriteMs = medianMs([&] { OwnerOnlyFiles::writeFile(rawPath, AESGCMBox::seal(plain, *machine.keys.stored)); });

    // The UI thread's part of an addText at full history: everything up to handing the write to
    // the disk worker. Texts and hashes are made beforehand (the monitor hashes each clip once).
    QList<QString> texts;
    QStringList hashes;
    for (int i = 0; i < rounds; ++i) {
        texts << bigText(1000 + i);
        hashes << contentHash(texts.last().toUtf8());
    }
    int next = 0;
    const double addTextMs = medianMs([&] {
        store.addText(texts[next], std::nullopt, hashes[next]);
        ++next;
    });
    const double copyListMs = medianMs([&] {
        QList<HistoryItem> copy = store.items();
        copy.detach();
    });
    store.persist(true);

    // Bytes written per new clip at full history, in steady state: many clips, so that the log's
    // compactions are counted in their share.
    const auto bytesPerClip = [&](qsizetype size, int clips, const QByteArray &counter) {
        QList<QString> clipTexts;
        for (int i = 0; i < clips; ++i)
            clipTexts << QString(size, QLatin1Char('k')).replace(0, 8, QString::number(5000 + i * 7 + int(size)).rightJustified(8, QLatin1Char('0')));
        const qint64 before = ioCounter(counter);
        for (const QString &text : std::as_const(clipTexts)) {
            store.addText(text, std::nullopt, contentHash(text.toUtf8()));
            store.persist(true);
        }
        return double(ioCounter(counter) - before) / clips;
    };
    const double wcharBig = bytesPerClip(HistoryStore::maxTextLength, 150, "wchar");
    const double writeBig = bytesPerClip(HistoryStore::maxTextLength, 150, "write_bytes");
    const double wcharSmall = bytesPerClip(1000, 500, "wchar");
    const double writeSmall = bytesPerClip(1000, 500, "write_bytes");
    const auto goal = [](qsizetype size) { return 2.0 * double(size) + 64 * 1024; };

    QTextStream out(stdout);
    out << "per new clip of 1,000,000 bytes at a full history:\n"
        << "  write_bytes " << writeBig << ", wchar " << wcharBig << " (goal: at most " << goal(HistoryStore::maxTextLength)
        << ", ratio " << std::max(writeBig, wcharBig) / goal(HistoryStore::maxTextLength) << ")\n"
        << "per new clip of 1,000 bytes:\n"
        << "  write_bytes " << writeSmall << ", wchar " << wcharSmall << " (goal: at most " << goal(1000)
        << ", ratio " << std::max(writeSmall, wcharSmall) / goal(1000) << ")\n";
    out << "vault plaintext:            " << vaultBytes / 1e6 << " MB\n"
        << "new clip added and written:  " << persistMs << " ms\n"
        << "seal+write of the whole:     " << sealWriteMs << " ms\n"
        << "addText on the UI thread:    " << addTextMs << " ms\n"
        << "copying the list:            " << copyListMs << " ms\n";
    return 0;
}
