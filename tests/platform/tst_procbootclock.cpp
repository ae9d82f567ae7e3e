/*
 * Checks that ProcBootClock reads the boot time from the btime line of a stat file in the /proc
 * format. Test-data files cover the odd cases: a missing line, a line that is not a number, a
 * negative value and a missing file. The running kernel's own file covers the real case.
 * bootTime() gives an empty optional whenever there is no usable value, and the table writes that
 * as 0.
 */
#include "platform/proc/ProcBootClock.h"

#include <QTest>

using tesmor::ProcBootClock;

class ProcBootClockTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsBtime_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("expected"); // 0: no boot time

        const QString data = QStringLiteral(TESMOR_TEST_DATA "/proc/");
        QTest::newRow("btime among other lines") << data + "stat-btime" << qint64(1718262910);
        QTest::newRow("btime on a last line without newline") << data + "stat-btime-last-line" << qint64(1718262910);
        QTest::newRow("no btime line") << data + "stat-no-btime" << qint64(0);
        QTest::newRow("btime not a number") << data + "stat-garbage-btime" << qint64(0);
        QTest::newRow("btime negative") << data + "stat-negative-btime" << qint64(0);
        QTest::newRow("file missing") << data + "no-such-stat" << qint64(0);
    }

    void readsBtime()
    {
        QFETCH(QString, file);
        QFETCH(qint64, expected);
        // ProcBootClock is built on the fixture's path here; the default constructor in the next
        // test reads the kernel's file instead.
        const std::optional<qint64> bootTime = ProcBootClock(file).bootTime();
        QCOMPARE(bootTime.value_or(0), expected);
    }

    // The kernel's own file reports size 0; the whole of it must still be read.
    void readsTheRunningKernel()
    {
        // The value must be positive and not in the future, and a second read must give the same
        // value.
        const std::optional<qint64> bootTime = ProcBootClock().bootTime();
        QVERIFY(bootTime);
        QVERIFY(*bootTime > 0);
        QVERIFY(*bootTime <= QDateTime::currentSecsSinceEpoch());
        QCOMPARE(ProcBootClock().bootTime(), bootTime);
    }
};

QTEST_GUILESS_MAIN(ProcBootClockTest)
#include "tst_procbootclock.moc"
