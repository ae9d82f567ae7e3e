// Sending a file in parts: how parts are sized, how many go at once, and how a failure or a
// cancel stops the rest.
#include "storage/StorageError.h"
#include "storage/clients/s3/PartedUpload.h"

#include <QTest>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace tesmor;

namespace {

constexpr qint64 mebibyte = 1024 * 1024;

} // namespace

class TestPartedUpload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void plan_data()
    {
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<int>("partCount");
        QTest::newRow("one part and a byte") << 8 * mebibyte + 1 << 8 * mebibyte << 2;
        QTest::newRow("1 GiB") << 1024 * mebibyte << 8 * mebibyte << 128;
        QTest::newRow("8 GiB, past a single PUT") << 8192 * mebibyte << 8 * mebibyte << 1024;
        QTest::newRow("exactly 10,000 parts") << 80'000 * mebibyte << 8 * mebibyte << 10'000;
        QTest::newRow("one byte more: parts grow") << 80'000 * mebibyte + 1 << 9 * mebibyte << 8889;
        QTest::newRow("5 TiB, S3's largest object") << 5 * 1024 * 1024 * mebibyte << 525 * mebibyte << 9987;
    }

    void plan()
    {
        QFETCH(qint64, fileSize);
        QFETCH(qint64, partSize);
        QFETCH(int, partCount);
        const PartedUpload::Plan plan = PartedUpload::plan(fileSize, 8 * mebibyte, 10'000);
        QCOMPARE(plan.partSize, partSize);
        QCOMPARE(plan.partCount, partCount);
        QVERIFY(plan.partCount <= 10'000);
        const int last = plan.partCount - 1;
        QCOMPARE(plan.offsetOf(last) + plan.lengthOf(last, fileSize), fileSize);
        QVERIFY(plan.lengthOf(last, fileSize) > 0);
    }

    // Every part is sent once, never more than four at a time, and progress only grows.
    void everyPartOnceFourAtATime()
    {
        const qint64 size = 100 * mebibyte + 5;
        const PartedUpload::Plan plan = PartedUpload::plan(size, 8 * mebibyte, 10'000);
        std::mutex mutex;
        std::multiset<int> sent;
        std::atomic<int> inFlight = 0;
        std::atomic<int> mostInFlight = 0;
        QList<qint64> reported;
        TransferControl control([&](qint64 done, qint64 total) {
            QCOMPARE(total, size);
            reported.append(done);
        });
        PartedUpload::sendParts(plan, size, 4, control, [&](int index, const PartedUpload::PartProgress &progress) {
            progress(plan.lengthOf(index, size) / 2, plan.lengthOf(index, size)); // half way
            const int now = ++inFlight;
            mostInFlight = std::max(mostInFlight.load(), now);
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // lets the others start
            {
                std::lock_guard lock(mutex);
                sent.insert(index);
            }
            --inFlight;
        });
        QCOMPARE(int(sent.size()), plan.partCount);
        QCOMPARE(int(std::set<int>(sent.begin(), sent.end()).size()), plan.partCount);
        QVERIFY(mostInFlight <= 4);
        QVERIFY(mostInFlight > 1);
        QVERIFY(std::is_sorted(reported.cbegin(), reported.cend()));
        QCOMPARE(reported.last(), size);
    }

    // After a failed part, or a cancel, no new part starts; the failure is what comes out.
    void failureAndCancelStopTheRest_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("error");
        QTest::newRow("a part fails") << false << QStringLiteral("part 2 refused");
        QTest::newRow("cancelled") << true << QStringLiteral("Cancelled");
    }

    void failureAndCancelStopTheRest()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, error);
        const qint64 size = 400 * mebibyte;
        const PartedUpload::Plan plan = PartedUpload::plan(size, 8 * mebibyte, 10'000);
        std::atomic<int> started = 0;
        TransferControl control;
        QString message;
        try {
            PartedUpload::sendParts(plan, size, 4, control, [&](int index, const PartedUpload::PartProgress &) {
                ++started;
                if (index != 2) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // part 2 goes wrong first
                } else if (cancel) {
                    control.cancel();
                } else {
                    throw StorageError(QStringLiteral("part 2 refused"));
                }
            });
        } catch (const StorageError &failure) {
            message = failure.message();
        }
        QCOMPARE(message, error);
        // Without the stop all 50 parts would be sent; a few under way may finish.
        QVERIFY2(started <= 8, qPrintable(QString::number(started.load())));
    }

    // Parts that end at once (here: the first fails) finish while the other threads are still being
    // started; the upload must still end, with the failure, every time.
    void partsEndingWhileThreadsStart()
    {
        const qint64 size = 64 * mebibyte;
        const PartedUpload::Plan plan = PartedUpload::plan(size, 8 * mebibyte, 10'000);
        for (int attempt = 0; attempt < 500; ++attempt) {
            TransferControl control;
            QString message;
            try {
                PartedUpload::sendParts(plan, size, 4, control, [](int, const PartedUpload::PartProgress &) {
                    throw StorageError(QStringLiteral("refused"));
                });
            } catch (const StorageError &failure) {
                message = failure.message();
            }
            QCOMPARE(message, QStringLiteral("refused"));
        }
    }
};

QTEST_GUILESS_MAIN(TestPartedUpload)
#include "tst_partedupload.moc"
