// Prints what persisting a full history costs: 100 text records of 1,000,000 characters each,
// next to sealing and writing the same number of bytes, and the UI thread's share of an addText.
#include "crypto/AESGCMBox.h"
#include "history/HistoryStore.h"
#include "platform/OwnerOnlyFiles.h"
#include "support/FakeMachine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
    const double persistMs = medianMs([&] { store.persist(true); });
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

    QTextStream out(stdout);
    out << "vault plaintext:            " << vaultBytes / 1e6 << " MB\n"
        << "persist (encode+seal+write): " << persistMs << " ms\n"
        << "seal+write same bytes:       " << sealWriteMs << " ms\n"
        << "ratio:                       " << persistMs / sealWriteMs << "x (goal: within 4x)\n"
        << "addText on the UI thread:    " << addTextMs << " ms\n"
        << "copying the list:            " << copyListMs << " ms\n";
    return 0;
}
