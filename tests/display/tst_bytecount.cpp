/*
 * Checks formatByteCount's wording over a table of sizes: decimal steps of 1000, the singular only
 * for exactly one byte, kilobytes as whole numbers, and larger units as in 26.2 MB or 1.02 GB.
 */
#include "display/ByteCount.h"

#include <QTest>

using namespace tesmor;

class TestByteCount : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byteCounts_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 bytes");
        QTest::newRow("one byte") << qint64(1) << QStringLiteral("1 byte");
        QTest::newRow("three bytes") << qint64(3) << QStringLiteral("3 bytes");
        QTest::newRow("just under a kilobyte") << qint64(999) << QStringLiteral("999 bytes");
        QTest::newRow("a kilobyte") << qint64(1000) << QStringLiteral("1 KB");
        // 1.5 KB rounds up to 2 KB.
        QTest::newRow("1,500 bytes") << qint64(1500) << QStringLiteral("2 KB");
        // 999,499 bytes rounds down to 999 KB rather than reaching the next unit.
        QTest::newRow("just under a megabyte") << qint64(999'499) << QStringLiteral("999 KB");
        QTest::newRow("a megabyte") << qint64(1'000'000) << QStringLiteral("1 MB");
        // 25 × 1,048,576 = 26,214,400 bytes, shown in decimal megabytes as 26.2.
        QTest::newRow("25 MiB") << qint64(26'214'400) << QStringLiteral("26.2 MB");
        QTest::newRow("gigabytes") << qint64(1'020'000'000) << QStringLiteral("1.02 GB");
    }

    void byteCounts()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(formatByteCount(bytes), text);
    }
};

QTEST_GUILESS_MAIN(TestByteCount)
#include "tst_bytecount.moc"
