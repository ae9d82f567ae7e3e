/*
 * Checks HotkeyManager against a fake global-hotkey source. Registering grabs three key
 * combinations with ids 1 to 3, and a press of a grabbed id runs the matching callback on a later
 * event-loop turn. Unregistering drops both the grabs and any press already queued. A key held by
 * another program is reported once on stderr, and the other keys keep working. init builds a new
 * manager before each test and wires every callback to append its id to m_calls, so each test
 * reads the order of calls from that list.
 */
#include "app/HotkeyManager.h"
#include "support/FakeDesktop.h"

#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

using namespace tesmor;

class TestHotkeyManager : public QObject {
    Q_OBJECT

    FakeGlobalHotkeys m_keys;
    // Replaced in init, so no registration carries over from one test to the next.
    std::unique_ptr<HotkeyManager> m_manager;
    QList<int> m_calls; // the ids whose callback ran

    // Presses, then runs pending events once, so any callback queued by the press has run by the
    // time this returns.
    void pressAndSettle(int id)
    {
        m_keys.press(id);
        QCoreApplication::processEvents(); // the callbacks run on a later turn of the event loop
    }

private Q_SLOTS:
    void init()
    {
        // Cleared so that only keyHeldElsewhereIsReportedOnce sees a key treated as held by
        // another program.
        m_keys.heldElsewhere.clear();
        m_calls.clear();
        m_manager = std::make_unique<HotkeyManager>(m_keys);
        m_manager->onClipboard = [this] { m_calls.append(HotkeyManager::clipboardId); };
        m_manager->onCapture = [this] { m_calls.append(HotkeyManager::captureId); };
        m_manager->onFiles = [this] { m_calls.append(HotkeyManager::filesId); };
    }

    void threeKeys()
    {
        m_manager->registerHotkeys();
        QCOMPARE(m_keys.grabbed.size(), 3);
        const QList<QKeyCombination> expected{Qt::META | Qt::SHIFT | Qt::Key_C, Qt::META | Qt::SHIFT | Qt::Key_2,
                                              Qt::META | Qt::SHIFT | Qt::Key_F};
        // The ids follow the grab order starting at 1, so grabbed[i] carries id i + 1; the second
        // grab, Meta+Shift+2, has id 2.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(m_keys.grabbed[i].id, i + 1);
            QCOMPARE(m_keys.grabbed[i].keys, expected[i]);
        }
    }

    void eachKeyCallsItsCallbackOnceAndLater()
    {
        m_manager->registerHotkeys();
        m_keys.press(HotkeyManager::captureId);
        // The check comes before processEvents, so a callback run directly from press would
        // already show up here.
        QVERIFY(m_calls.isEmpty()); // never inside the key event's delivery
        QCoreApplication::processEvents();
        pressAndSettle(HotkeyManager::filesId);
        pressAndSettle(HotkeyManager::clipboardId);
        // Id 4 was never grabbed, so this press must reach no callback and the list keeps exactly
        // three entries.
        pressAndSettle(4); // not one of ours
        QCOMPARE(m_calls, (QList<int>{HotkeyManager::captureId, HotkeyManager::filesId, HotkeyManager::clipboardId}));
    }

    void registeringTwiceStillCallsOnce()
    {
        m_manager->registerHotkeys();
        // A second registration must not add a second grab or connection; with one, a single press
        // would append clipboardId twice.
        m_manager->registerHotkeys();
        pressAndSettle(HotkeyManager::clipboardId);
        QCOMPARE(m_calls, QList<int>{HotkeyManager::clipboardId});
    }

    void unregisterSilencesRegisterRestores()
    {
        m_manager->registerHotkeys();
        m_keys.press(HotkeyManager::clipboardId); // queued, then unregistered before it is delivered
        m_manager->unregisterHotkeys();
        // Running the queued press after unregistering must reach nothing, which the empty m_calls
        // below confirms.
        QCoreApplication::processEvents();
        pressAndSettle(HotkeyManager::captureId);
        QVERIFY(m_calls.isEmpty());
        QVERIFY(m_keys.grabbed.isEmpty());

        // Registering again after an unregister grabs anew, so the capture key reaches its
        // callback once more.
        m_manager->registerHotkeys();
        pressAndSettle(HotkeyManager::captureId);
        QCOMPARE(m_calls, QList<int>{HotkeyManager::captureId});
    }

    void clearedCallbackOnlySilencesItsKey()
    {
        m_manager->registerHotkeys();
        // Clearing a callback after registration leaves the grab in place: that key's press runs
        // nothing while the files key still works.
        m_manager->onCapture = nullptr;
        pressAndSettle(HotkeyManager::captureId);
        pressAndSettle(HotkeyManager::filesId);
        QCOMPARE(m_calls, QList<int>{HotkeyManager::filesId});
    }

    void keyHeldElsewhereIsReportedOnce()
    {
        m_keys.heldElsewhere = {HotkeyManager::captureId};
        QTemporaryFile captured;
        QVERIFY(captured.open());
        // Standard error is pointed at the temporary file around both registrations and then
        // restored from the dup'ed copy, so whatever the manager prints there can be read back.
        const int savedStderr = ::dup(STDERR_FILENO);
        ::dup2(captured.handle(), STDERR_FILENO);
        m_manager->registerHotkeys();
        // The key is still held on the second registration, yet the report must appear only once,
        // which the count of 1 below checks.
        m_manager->registerHotkeys();
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);

        captured.seek(0); // the shared descriptor left the position at the end
        const QByteArray report = captured.readAll();
        // The held capture key is named Super+Shift+2 along with the tesmor capture command; the
        // clipboard key, which was grabbed, must not appear.
        QCOMPARE(report.count("Super+Shift+2"), 1);
        QVERIFY2(report.contains("tesmor capture"), report);
        QVERIFY(!report.contains("Super+Shift+C"));
        pressAndSettle(HotkeyManager::clipboardId); // the other keys work
        QCOMPARE(m_calls, QList<int>{HotkeyManager::clipboardId});
    }
};

QTEST_GUILESS_MAIN(TestHotkeyManager)
#include "tst_hotkeymanager.moc"
