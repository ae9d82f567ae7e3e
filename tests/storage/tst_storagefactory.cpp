/*
 * Checks that StorageFactory returns a new FTP client on every call, each with a separate worker
 * that runs one task at a time.
 */
#include "storage/StorageFactory.h"
#include "storage/clients/ftp/FtpClient.h"

#include <QTest>

using namespace tesmor;

class TestStorageFactory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each call makes an independent client; connection-bound clients get a worker of their own.
    void newFtpClientPerCall()
    {
        // No client connects in this test, so a folder that doesn't exist is enough for the
        // factory.
        const StorageFactory factory({QStringLiteral("/nonexistent"), QString(), {}, {}, {}});
        const StorageSite site = StorageSite::blank(StorageKind::ftp);
        const std::shared_ptr<StorageClient> first = factory.client(site);
        const std::shared_ptr<StorageClient> second = factory.client(site);
        QVERIFY(dynamic_cast<FtpClient *>(first.get()));
        QVERIFY(first != second);
        QVERIFY(first->worker() != second->worker());
        QCOMPARE(first->worker()->maxThreadCount(), 1);
    }
};

QTEST_GUILESS_MAIN(TestStorageFactory)
#include "tst_storagefactory.moc"
