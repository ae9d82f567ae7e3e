// Writes a vault change after change until it is killed, for the crash test of tst_vaultfile:
//   vault_writer ROOT
// Before each write it prints "will DIGEST", after it "done DIGEST", DIGEST naming the history the
// write stores. The key is the test's: bytes 0xA0, 0xA1, ... 0xBF.
#include "history/VaultFile.h"
#include "VaultTestKey.h"

#include <QCoreApplication>

#include <cstdio>

using namespace tesmor;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const VaultKey key = testVaultKey();
    VaultFile vault(app.arguments().value(1));
    QList<HistoryItem> items = vault.load(key);
    for (int step = 0;; ++step) {
        // New clips of mixed sizes, so that the log fills and is folded in every few steps; now
        // and then a pin, a re-copy and a clear, so that every kind of change is under way.
        HistoryItem item;
        item.id = QUuid::createUuid();
        item.createdAt = QDateTime::currentDateTimeUtc();
        item.text = QString(1000 + (step * 7919) % 400'000, QChar(u'a' + step % 26));
        item.byteSize = item.text->size();
        item.contentHash = contentHash(item.text->utf8());
        items.prepend(item);
        if (step % 5 == 2)
            items[0].pinned = true;
        if (step % 7 == 3 && items.size() > 3)
            items.move(3, 0);
        if (step % 41 == 40)
            items.clear();
        while (items.size() > 6)
            items.removeLast();
        std::printf("will %s\n", historyDigest(items).constData());
        std::fflush(stdout);
        vault.write(items, key);
        std::printf("done %s\n", historyDigest(items).constData());
        std::fflush(stdout);
    }
}
