// Global hot keys through the desktop portal's GlobalShortcuts: a fake portal (fake_portal.py) on a
// private bus that this test starts binds the keys, presses them, declines or goes away.
#include "platform/portal/PortalGlobalHotkeys.h"
#include "support/FakePortal.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;
using State = PortalGlobalHotkeys::State;

namespace {

const QList<GlobalHotkeys::Binding> bindings{
    {1, Qt::META | Qt::SHIFT | Qt::Key_C, QStringLiteral("toggle"), QStringLiteral("Open or close the clipboard history")},
    {2, Qt::META | Qt::SHIFT | Qt::Key_2, QStringLiteral("capture"), QStringLiteral("Capture a region and upload it")},
    {3, Qt::META | Qt::SHIFT | Qt::Key_F, QStringLiteral("files"), QStringLiteral("Open the file browser")},
};

QList<QJsonObject> callsOf(const QJsonArray &calls, const QString &method)
{
    QList<QJsonObject> found;
    for (const QJsonValue &call : calls) {
        if (call.toObject().value(QLatin1String("method")).toString() == method)
            found.append(call.toObject());
    }
    return found;
}

} // namespace

class TestPortalHotkeys : public QObject {
    Q_OBJECT

    FakePortal m_portal;
    QList<int> m_pressed;

    std::function<void(int)> recorder()
    {
        return [this](int id) { m_pressed.append(id); };
    }

    void press(const QString &shortcut) { QCOMPARE(m_portal.control(QStringLiteral("Press"), {shortcut}).type(), QDBusMessage::ReplyMessage); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_portal.startBus()); }

    void init()
    {
        m_pressed.clear();
        if (!m_portal.isRunning())
            QVERIFY(m_portal.start());
        m_portal.control(QStringLiteral("SetAnswer"), {QStringLiteral("picture"), QString()});
    }

    void triggerText_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QString>("text");
        QTest::newRow("Super+Shift+C") << (Qt::META | Qt::SHIFT | Qt::Key_C) << QStringLiteral("SHIFT+LOGO+c");
        QTest::newRow("Ctrl+Alt+2") << (Qt::CTRL | Qt::ALT | Qt::Key_2) << QStringLiteral("CTRL+ALT+2");
        QTest::newRow("no name for F5") << (Qt::META | Qt::Key_F5) << QString();
    }

    void triggerText()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QString, text);
        QCOMPARE(PortalGlobalHotkeys::triggerText(keys), text);
    }

    // Bound in one session with their descriptions and preferred keys; each press calls its id once;
    // presses of other ids or sessions call nothing; after a release nothing, and a new grab works.
    void bindPressReleaseAndBindAgain()
    {
        PortalGlobalHotkeys hotkeys(m_portal.bus());
        const qsizetype callsBefore = m_portal.calls().size();
        QCOMPARE(hotkeys.grab(bindings, recorder()), QList<int>());
        QCOMPARE(hotkeys.state(), State::binding);
        QTRY_COMPARE(hotkeys.state(), State::bound);

        const QJsonArray calls = QJsonArray::fromVariantList(m_portal.calls().toVariantList().mid(callsBefore));
        const QList<QJsonObject> created = callsOf(calls, QStringLiteral("CreateSession"));
        const QList<QJsonObject> bound = callsOf(calls, QStringLiteral("BindShortcuts"));
        QCOMPARE(created.size(), 1);
        QCOMPARE(bound.size(), 1);
        const QString session = created.first().value(QLatin1String("session")).toString();
        QCOMPARE(bound.first().value(QLatin1String("session")).toString(), session);
        QStringList shortcuts;
        for (const QJsonValue &shortcut : bound.first().value(QLatin1String("shortcuts")).toArray()) {
            const QJsonObject entry = shortcut.toObject();
            shortcuts.append(entry.value(QLatin1String("id")).toString() + u'|' + entry.value(QLatin1String("preferred_trigger")).toString()
                             + u'|' + entry.value(QLatin1String("description")).toString());
        }
        QCOMPARE(shortcuts, (QStringList{QStringLiteral("toggle|SHIFT+LOGO+c|Open or close the clipboard history"),
                                         QStringLiteral("capture|SHIFT+LOGO+2|Capture a region and upload it"),
                                         QStringLiteral("files|SHIFT+LOGO+f|Open the file browser")}));

        // Signals arrive in order: once the last press is in, the ones before it were seen.
        press(QStringLiteral("capture"));
        press(QStringLiteral("unknown"));
        QCOMPARE(m_portal.control(QStringLiteral("PressIn"), {QStringLiteral("/org/freedesktop/portal/desktop/session/other/s"),
                                                              QStringLiteral("toggle")}).type(),
                 QDBusMessage::ReplyMessage);
        press(QStringLiteral("files"));
        QTRY_COMPARE(m_pressed, (QList<int>{2, 3}));

        hotkeys.release();
        QCOMPARE(hotkeys.state(), State::released);
        QTRY_COMPARE(callsOf(m_portal.calls(), QStringLiteral("Close")).size(), 1);
        QCOMPARE(callsOf(m_portal.calls(), QStringLiteral("Close")).first().value(QLatin1String("session")).toString(), session);
        press(QStringLiteral("toggle"));

        m_pressed.clear();
        hotkeys.grab(bindings, recorder());
        QTRY_COMPARE(hotkeys.state(), State::bound);
        press(QStringLiteral("toggle"));
        QTRY_COMPARE(m_pressed, QList<int>{1}); // once: the old session's press and binding are gone
        press(QStringLiteral("capture"));
        QTRY_COMPARE(m_pressed, (QList<int>{1, 2}));
    }

    // Released while the portal is still making the session: the session it then makes is closed
    // and nothing is bound.
    void releasedWhileBinding()
    {
        PortalGlobalHotkeys hotkeys(m_portal.bus());
        const QJsonArray before = m_portal.calls();
        hotkeys.grab(bindings, recorder());
        hotkeys.release();
        QTRY_COMPARE(callsOf(m_portal.calls(), QStringLiteral("Close")).size(), callsOf(before, QStringLiteral("Close")).size() + 1);
        QCOMPARE(callsOf(m_portal.calls(), QStringLiteral("BindShortcuts")).size(), callsOf(before, QStringLiteral("BindShortcuts")).size());
        QCOMPARE(hotkeys.state(), State::released);
    }

    void unavailable_data()
    {
        QTest::addColumn<QString>("portal"); // empty: no portal on the bus
        QTest::newRow("no portal") << QString();
        QTest::newRow("declined by the user") << QStringLiteral("cancel");
        QTest::newRow("portal goes away") << QStringLiteral("vanish");
    }

    void unavailable()
    {
        QFETCH(QString, portal);
        if (portal.isEmpty())
            m_portal.stop();
        else
            m_portal.control(QStringLiteral("SetAnswer"), {portal, QString()});
        PortalGlobalHotkeys hotkeys(m_portal.bus());
        QSignalSpy changed(&hotkeys, &PortalGlobalHotkeys::stateChanged);
        QCOMPARE(hotkeys.grab(bindings, recorder()), QList<int>());
        QTRY_COMPARE(hotkeys.state(), State::unavailable);
        QCOMPARE(changed.last().first().value<State>(), State::unavailable);
        if (portal == QLatin1String("vanish"))
            QVERIFY(m_portal.waitForEnd());
    }
};

QTEST_GUILESS_MAIN(TestPortalHotkeys)
#include "tst_portalhotkeys.moc"
