// Region capture through the desktop portal: a fake portal (fake_portal.py) on a private bus that
// this test starts, answering the interactive Screenshot like a portal whose user chose, cancelled
// or whose portal went away; and the order of the region tools.
#include "CaptureBench.h"
#include "support/FakePortal.h"
#include "support/TestImages.h"

#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

using namespace tesmor;
using Outcome = RegionCapture::Outcome;

Q_DECLARE_METATYPE(tesmor::RegionCapture::Outcome)

namespace {

// Runs a capture to its end inside the test; exceptions stay inside the task.
Outcome captured(RegionCapture &tool, const QString &path)
{
    Outcome outcome = Outcome::unavailable;
    QCoro::waitFor([&]() -> QCoro::Task<> { outcome = co_await tool.capture(path); }());
    return outcome;
}

} // namespace

class TestPortalScreenshot : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    FakePortal m_portal;
    QString m_picture;

    QDBusConnection bus() const { return m_portal.bus(); }

    void answerNext(const QString &mode)
    {
        QCOMPARE(m_portal.control(QStringLiteral("SetAnswer"), {mode, m_picture}).type(), QDBusMessage::ReplyMessage);
    }

    QJsonArray screenshotCalls() const { return m_portal.calls(); }

    // An empty owner-only file, as the uploader prepares it.
    QString preparedFile(const QString &name) const
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_portal.startBus());

        m_picture = m_dir.filePath(QStringLiteral("portal picture.png"));
        QFile picture(m_picture);
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(encodedTestImage("PNG", 64, 48));
    }

    void noPortalOnTheBus()
    {
        PortalScreenshot portal(bus());
        QCOMPARE(captured(portal, preparedFile(QStringLiteral("none.png"))), Outcome::unavailable);
    }

    void portalAnswers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("picture") << QStringLiteral("picture") << Outcome::finished;
        QTest::newRow("cancelled") << QStringLiteral("cancel") << Outcome::cancelled;
        QTest::newRow("portal goes away") << QStringLiteral("vanish") << Outcome::cancelled;
    }
    void portalAnswers()
    {
        QFETCH(QString, mode);
        QFETCH(Outcome, outcome);
        if (!m_portal.isRunning())
            QVERIFY(m_portal.start());
        answerNext(mode);
        PortalScreenshot portal(bus());
        const QString path = preparedFile(QStringLiteral("capture.png"));
        QCOMPARE(captured(portal, path), outcome);

        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QFile original(m_picture);
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), outcome == Outcome::finished ? original.readAll() : QByteArray());
        QCOMPARE(written.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
        if (mode == QLatin1String("vanish")) {
            QVERIFY(m_portal.waitForEnd());
            return;
        }
        const QJsonObject call = screenshotCalls().last().toObject();
        QCOMPARE(call.value(QLatin1String("interactive")).toBool(), true);
        QVERIFY(call.value(QLatin1String("handle_token")).toString().startsWith(QLatin1String("tesmor")));
    }

    // The configured command comes before the portal; without one the portal comes before the
    // tools on PATH.
    void regionToolOrder()
    {
        if (!m_portal.isRunning())
            QVERIFY(m_portal.start());
        answerNext(QStringLiteral("picture"));
        CaptureBench bench(bus());
        const qsizetype callsBefore = screenshotCalls().size();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "/nonexistent"); // no region tool to fall back on if the portal were skipped
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

        bench.machine.settings.setValue(QStringLiteral("tesmor.captureCommand"),
                                        QStringLiteral("/bin/sh -c 'printf configured > \"$0\"' {file}"));
        const QString configured = preparedFile(QStringLiteral("configured.png"));
        QCOMPARE(captured(bench.regionTool, configured), Outcome::finished);
        QFile byCommand(configured);
        QVERIFY(byCommand.open(QIODevice::ReadOnly));
        QCOMPARE(byCommand.readAll(), QByteArray("configured"));
        QCOMPARE(screenshotCalls().size(), callsBefore);

        bench.machine.settings.remove(QStringLiteral("tesmor.captureCommand"));
        const QString byPortal = preparedFile(QStringLiteral("portal.png"));
        QCOMPARE(captured(bench.regionTool, byPortal), Outcome::finished);
        QCOMPARE(QFileInfo(byPortal).size(), QFileInfo(m_picture).size());
        QCOMPARE(screenshotCalls().size(), callsBefore + 1);
    }
};

QTEST_GUILESS_MAIN(TestPortalScreenshot)
#include "tst_portalscreenshot.moc"
