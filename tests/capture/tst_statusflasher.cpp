// The status texts: a flash clears 2.4 s after it shows, and a clear already scheduled is never
// called off, so a second flash 1 s after the first is cleared 1.4 s after it shows.
#include "capture/StatusFlasher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;

class TestStatusFlasher : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void earlierClearEndsALaterFlash()
    {
        StatusFlasher status;
        QSignalSpy changes(&status, &StatusFlasher::titleChanged);
        status.flash(QStringLiteral("first"));
        QCOMPARE(status.title(), QStringLiteral("first"));
        QTest::qWait(1000);
        status.flash(QStringLiteral("second"));
        QElapsedTimer shown;
        shown.start();
        QVERIFY(QTest::qWaitFor([&] { return status.title().isEmpty(); }, 5000));
        const qint64 clearedAfter = shown.elapsed();
        // The first flash's clear (1.4 s from now), well before the second's own (2.4 s).
        QVERIFY2(clearedAfter >= 1200 && clearedAfter < 2200, qPrintable(QString::number(clearedAfter)));
        QCOMPARE(changes.size(), 3);
        QCOMPARE(changes.at(2).first().toString(), QString());
    }

    // A clear that comes due after a newer progress text clears that one too.
    void clearAlsoEndsAProgressText()
    {
        StatusFlasher status;
        status.flash(QStringLiteral("Link copied"));
        status.setTitle(QStringLiteral("Select a region\u2026"));
        QTRY_COMPARE_WITH_TIMEOUT(status.title(), QString(), 5000);
    }
};

QTEST_GUILESS_MAIN(TestStatusFlasher)
#include "tst_statusflasher.moc"
