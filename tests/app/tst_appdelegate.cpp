// The application object with fake platform services and fake features: the launch sequence, the
// three shared actions with their unlock-first rule, the requests a second `tesmor` hands over,
// and the quit.
#include "app/AppDelegate.h"
#include "app/HotkeyManager.h"
#include "app/InstanceCommands.h"
#include "app/SettingsModel.h"
#include "app/StatusItemController.h"
#include "app/cli/HistoryCommands.h"
#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "support/FakeDesktop.h"
#include "support/FakeMachine.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;
using Outcome = PresenceCheck::Result::Outcome;

namespace {

// Shared record of what the fake features were asked to do. Each fake holds it by reference, so a
// test reads the counts straight after the delegate calls them; init() replaces its contents
// before each test.
struct FeatureCalls {
    bool overlayVisible = false;
    int overlayShows = 0;
    int overlayCloses = 0;
    int captures = 0;
    QList<CaptureRequest> captureRequests;
    int fileBrowserOpens = 0;
};

// Keeps its visibility in FeatureCalls rather than in itself, so a test can set overlayVisible to
// false to stand for the person closing the overlay, and isVisible() reports it.
class FakeOverlay final : public OverlayPresenter {
public:
    explicit FakeOverlay(FeatureCalls &calls) : m_calls(calls) {}
    bool isVisible() const override { return m_calls.overlayVisible; }
    void show() override
    {
        ++m_calls.overlayShows;
        m_calls.overlayVisible = true;
    }
    void close() override
    {
        ++m_calls.overlayCloses;
        m_calls.overlayVisible = false;
    }

private:
    FeatureCalls &m_calls;
};

class FakeCapture final : public CaptureStarter {
public:
    explicit FakeCapture(FeatureCalls &calls) : m_calls(calls) {}
    // Keeps each request in order, so a test can compare the mode and delay of every capture the
    // delegate started.
    void captureAndUpload(CaptureRequest request) override
    {
        ++m_calls.captures;
        m_calls.captureRequests.append(request);
    }

private:
    FeatureCalls &m_calls;
};

class FakeFileBrowser final : public FileBrowserPresenter {
public:
    explicit FakeFileBrowser(FeatureCalls &calls) : m_calls(calls) {}
    // Counts the open and finishes without suspending.
    QCoro::Task<> reloadSitesAndShow() override
    {
        ++m_calls.fileBrowserOpens;
        co_return;
    }

private:
    FeatureCalls &m_calls;
};

} // namespace

class TestAppDelegate : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeMachine> m_machine;
    FakeClipboard m_clipboard;
    FakeActiveWindow m_front;
    FakeGlobalHotkeys m_hotkeys;
    FakeAutostart m_autostart;
    FeatureCalls m_calls;
    // Built from references into m_machine and the fakes above, so cleanup() destroys it before
    // init() replaces m_machine; being declared last, it is also destroyed first with the test
    // object.
    std::unique_ptr<AppDelegate> m_app;

    // Launches with the presence check answering `outcome` once, and waits for the launch unlock.
    void launch(Outcome outcome)
    {
        // One answer for the unlock that the launch starts; a test sets new results before each
        // later unlock it expects.
        m_machine->presence.results = {{outcome, {}}};
        FeatureFactories features;
        // Each factory ignores the delegate it is given and builds a fake that writes into
        // m_calls.
        features.overlay = [this](AppDelegate &) { return std::make_unique<FakeOverlay>(m_calls); };
        features.capture = [this](AppDelegate &) { return std::make_unique<FakeCapture>(m_calls); };
        features.fileBrowser = [this](AppDelegate &) { return std::make_unique<FakeFileBrowser>(m_calls); };
        m_app = std::make_unique<AppDelegate>(
            DesktopServices{m_machine->keys, m_machine->presence, m_machine->boot, m_machine->settings, m_clipboard,
                            m_front, m_hotkeys, m_autostart, m_machine->root()},
            std::move(features));
        // The spy exists before launch() so an emission inside the call is counted; count() == 1
        // covers that case, and wait() covers a launch that finishes later through the event loop.
        QSignalSpy finished(m_app.get(), &AppDelegate::launchFinished);
        m_app->launch();
        QVERIFY(finished.count() == 1 || finished.wait());
    }

    // Presses a hot key while locked and waits until the unlock attempt it starts is over.
    void pressWhileLocked(int id)
    {
        // Created before the press so the end of the unlock attempt cannot be missed; wait()
        // returns false after its default time-out if no attempt ends, which fails the test.
        QSignalSpy attempted(&m_app->store(), &HistoryStore::unlockFinished);
        m_hotkeys.press(id);
        QVERIFY(attempted.wait());
    }

private Q_SLOTS:
    void init()
    {
        // A fresh machine per test gives each test its own keys, presence answers, settings and
        // vault root.
        m_machine = std::make_unique<FakeMachine>();
        m_autostart = FakeAutostart();
        m_calls = FeatureCalls();
        m_front.window.reset();
    }

    void cleanup() { m_app.reset(); }

    void launchOrder()
    {
        // Put before the launch; the tick after it must leave the history empty, so content
        // already on the clipboard at launch is not recorded.
        m_clipboard.put({{QStringLiteral("text/plain"), "copied before the launch"}});
        launch(Outcome::verified);
        QVERIFY(m_app->store().isUnlocked());
        QVERIFY(m_app->monitor()->isWatching());
        // Three grabs, matching the three hot key ids clipboardId, captureId and filesId.
        QCOMPARE(m_hotkeys.grabbed.size(), 3);
        QVERIFY(m_autostart.registered);
        QCOMPARE(m_autostart.legacyRemovals, 1);
        QVERIFY(m_app->status());
        m_app->monitor()->tick();
        QVERIFY(m_app->store().items().isEmpty());
    }

    void monitorStartsEvenWhenTheUnlockIsCancelled()
    {
        launch(Outcome::cancelled);
        QVERIFY(!m_app->store().isUnlocked());
        QVERIFY(m_app->monitor()->isWatching());
        // A cancelled unlock still starts the monitor: a clip copied while locked is held as
        // pending instead of joining the items.
        m_clipboard.put({{QStringLiteral("text/plain"), "waits while locked"}});
        m_app->monitor()->tick();
        QCOMPARE(m_app->store().pendingCount(), 1);
    }

    void actionsUnlockFirst_data()
    {
        QTest::addColumn<int>("action"); // a hot key id
        QTest::newRow("clipboard") << int(HotkeyManager::clipboardId);
        QTest::newRow("capture") << int(HotkeyManager::captureId);
        QTest::newRow("files") << int(HotkeyManager::filesId);
    }

    // Locked: the action asks, a cancel opens nothing, the next press asks again; once unlocked
    // the feature opens.
    void actionsUnlockFirst()
    {
        QFETCH(int, action);
        launch(Outcome::cancelled);
        // Sums the three counters so one check covers whichever feature the row's key opens.
        const auto opened = [this] { return m_calls.overlayShows + m_calls.captures + m_calls.fileBrowserOpens; };

        m_machine->presence.results = {{Outcome::cancelled, {}}};
        pressWhileLocked(action);
        // Two presence calls: one from the launch, one from this press.
        QCOMPARE(m_machine->presence.calls.load(), 2);
        QCOMPARE(opened(), 0);
        QCOMPARE(m_app->store().statusText(), QStringLiteral("Locked \u2014 authentication cancelled"));

        m_machine->presence.results = {{Outcome::verified, {}}};
        pressWhileLocked(action);
        // Three calls now; the verified answer unlocks, and the feature opens once.
        QCOMPARE(m_machine->presence.calls.load(), 3);
        QCOMPARE(opened(), 1);
        // Only the feature belonging to the pressed key opened.
        QCOMPARE(m_calls.overlayShows, action == HotkeyManager::clipboardId ? 1 : 0);
        QCOMPARE(m_calls.captures, action == HotkeyManager::captureId ? 1 : 0);
        QCOMPARE(m_calls.fileBrowserOpens, action == HotkeyManager::filesId ? 1 : 0);

        m_calls.overlayVisible = false; // closed by the person, so the clipboard key opens it again
        m_hotkeys.press(action); // unlocked now: no further question
        // Lets any work queued by the press run before the counts are read.
        QCoreApplication::processEvents();
        QCOMPARE(opened(), 2);
        // Still three: an unlocked history opens the feature without asking for presence.
        QCOMPARE(m_machine->presence.calls.load(), 3);
    }

    void relock_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("setting"); // written false first when not empty
        QTest::addColumn<bool>("relocks");
        QTest::newRow("session locks") << "session" << "" << true;
        QTest::newRow("session locks, turned off") << "session" << SettingsModel::relockOnSessionLockKey << false;
        QTest::newRow("suspend") << "suspend" << "" << true;
        QTest::newRow("suspend, turned off") << "suspend" << SettingsModel::relockOnSuspendKey << false;
        QTest::newRow("lock now") << "now" << "" << true;
    }

    // A relock forgets the decrypted history and closes the overlay; the next action asks for
    // presence again, as at boot, and finds the history as it was.
    void relock()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, setting);
        QFETCH(bool, relocks);
        // Written before launch() so the delegate starts with the relock turned off for this
        // trigger.
        if (!setting.isEmpty())
            m_machine->settings.setValue(setting, false);
        launch(Outcome::verified);
        m_clipboard.put({{QStringLiteral("text/plain"), "kept in the vault"}});
        m_app->monitor()->tick();
        // Opens the overlay so the checks below can see whether the relock closed it.
        m_app->handleClipboardAction();
        QVERIFY(m_calls.overlayVisible);

        if (trigger == QLatin1String("session"))
            m_app->sessionLocked();
        else if (trigger == QLatin1String("suspend"))
            m_app->suspending();
        else
            m_app->settingsModel().lockNow();
        // With relocks true, the history is locked, its items forgotten and the overlay closed;
        // with false, all three stay as they were.
        QCOMPARE(!m_app->store().isUnlocked(), relocks);
        QCOMPARE(m_app->store().items().isEmpty(), relocks);
        QCOMPARE(m_calls.overlayVisible, !relocks);
        if (!relocks)
            return;
        QCOMPARE(m_app->store().statusText(), QStringLiteral("Locked"));

        m_machine->presence.results = {{Outcome::verified, {}}};
        pressWhileLocked(HotkeyManager::clipboardId);
        // Two calls: the launch and this press, which unlocked again and reopened the overlay.
        QCOMPARE(m_machine->presence.calls.load(), 2);
        QVERIFY(m_calls.overlayVisible);
        QCOMPARE(m_app->store().items().size(), 1);
        // The clip copied before the relock comes back from the vault with its text.
        QCOMPARE(m_app->store().items().first().text, std::optional(QStringLiteral("kept in the vault")));
    }

    // A hot key changed in the settings is grabbed and named in the tray menu at once.
    void menuNamesTheHotkeysInUse()
    {
        launch(Outcome::verified);
        const QKeyCombination keys(Qt::CTRL | Qt::ALT | Qt::Key_V);
        QVERIFY(m_app->settingsModel().setHotkey(HotkeyManager::clipboardId, keys));
        // The first menu entry is the clipboard one, and its shortcut follows the new keys without
        // a relaunch.
        QCOMPARE(m_app->status()->menu().actions().first()->shortcut(), QKeySequence(keys));
        QVERIFY(std::any_of(m_hotkeys.grabbed.cbegin(), m_hotkeys.grabbed.cend(),
                            [&](const GlobalHotkeys::Binding &binding) { return binding.keys == keys; }));
    }

    // The idle count starts with the unlock and again with each use, follows a change of the
    // setting at once, and locks when it runs out.
    void idleRelock()
    {
        // Set before launch() so the timer starts with 15 minutes at the unlock.
        m_machine->settings.setValue(SettingsModel::relockMinutesKey, 15);
        launch(Outcome::verified);
        QTimer &idle = m_app->idleRelockTimer();
        QVERIFY(idle.isActive());
        QCOMPARE(idle.intervalAsDuration(), std::chrono::minutes(15));
        // A value of 0 turns the idle relock off and stops the timer; 2 restarts it with the new
        // interval.
        QVERIFY(m_app->settingsModel().setRelockMinutes(0));
        QVERIFY(!idle.isActive());
        QVERIFY(m_app->settingsModel().setRelockMinutes(2));
        QCOMPARE(idle.intervalAsDuration(), std::chrono::minutes(2));
        QVERIFY(idle.isActive());

        QSignalSpy locked(&m_app->store(), &HistoryStore::isUnlockedChanged);
        // start(1) restarts the same timer with a 1 ms interval, so it runs out almost at once
        // while locked.wait() spins the event loop.
        idle.start(1); // as if the two minutes had passed
        QVERIFY(locked.wait());
        QVERIFY(!m_app->store().isUnlocked());
        // Locking stops the idle timer.
        QVERIFY(!idle.isActive());
    }

    // A clip copied while relocked waits and joins the history at the next unlock.
    void clipsCopiedWhileRelockedWait()
    {
        launch(Outcome::verified);
        // Locks directly, without any of the relock triggers, after a launch that unlocked.
        m_app->lockHistory();
        m_clipboard.put({{QStringLiteral("text/plain"), "copied while locked"}});
        m_app->monitor()->tick();
        QCOMPARE(m_app->store().pendingCount(), 1);
        m_machine->presence.results = {{Outcome::verified, {}}};
        pressWhileLocked(HotkeyManager::clipboardId);
        QCOMPARE(m_app->store().items().size(), 1);
    }

    // The tray's recent clips: the chosen one goes on the clipboard and to the front, and is not
    // recorded again as a new copy.
    void recentClipGoesBackOnTheClipboard()
    {
        launch(Outcome::verified);
        // Three copies, each seen by a tick; items() lists the newest first, so last() is the
        // oldest and the recent menu ends with it.
        for (const char *text : {"oldest", "middle", "newest"}) {
            m_clipboard.put({{QStringLiteral("text/plain"), text}});
            m_app->monitor()->tick();
        }
        const HistoryItem oldest = m_app->store().items().last();
        QSignalSpy chosen(m_app->status(), &StatusItemController::recentClipChosen);
        QMenu *recent = m_app->status()->recentMenu();
        QVERIFY(recent);
        QCOMPARE(recent->actions().size(), 3);
        QCOMPARE(recent->actions().last()->text(), QStringLiteral("oldest"));
        recent->actions().last()->trigger();
        QVERIFY(chosen.wait());
        QCOMPARE(m_clipboard.contents()->text(), QStringLiteral("oldest"));
        // The monitor now sees the chosen text on the clipboard; the history keeps three items,
        // with the oldest moved to the front instead of added again.
        m_app->monitor()->tick();
        QCOMPARE(m_app->store().items().size(), 3);
        QCOMPARE(m_app->store().items().first().id, oldest.id);
        QCOMPARE(recent->actions().first()->text(), QStringLiteral("oldest"));
    }

    void clipboardActionTogglesTheOverlay()
    {
        launch(Outcome::verified);
        // Unlocked, every step is done before the call returns.
        m_app->handleClipboardAction();
        QVERIFY(m_calls.overlayVisible);
        m_app->handleClipboardAction();
        // The second call closes the visible overlay; the third shows it again, making two shows.
        QCOMPARE(m_calls.overlayCloses, 1);
        QVERIFY(!m_calls.overlayVisible);
        m_app->handleClipboardAction();
        QCOMPARE(m_calls.overlayShows, 2);
    }

    void theMenuStartsTheActions()
    {
        launch(Outcome::verified);
        QMenu &menu = m_app->status()->menu();
        const auto entry = [this](const QString &title) {
            const QList<QAction *> actions = m_app->status()->menu().actions(); // as rebuilt by now
            const auto found = std::find_if(actions.cbegin(), actions.cend(), [&](QAction *a) {
                return a->text().section(QLatin1Char('\t'), 0, 0) == title; // the text before its keys
            });
            return found == actions.cend() ? nullptr : *found;
        };
        menu.actions().at(0)->trigger(); // the clipboard entry
        for (const char *title : {"Capture region", "Capture screen", "Capture window", "File browser"}) {
            QAction *action = entry(QLatin1String(title));
            QVERIFY2(action, title);
            action->trigger();
        }
        // Each menu entry reached its feature once; the three capture entries started one request
        // each.
        QCOMPARE(m_calls.fileBrowserOpens, 1);
        QCOMPARE(m_calls.overlayShows, 1);
        QCOMPARE(m_calls.captures, 3);
        QList<CaptureMode> modes;
        for (const CaptureRequest &request : std::as_const(m_calls.captureRequests)) {
            modes.append(request.mode);
            // Menu captures start at once, with no delay.
            QCOMPARE(request.delay, std::chrono::seconds(0));
        }
        // Requests arrive in the order the entries were triggered.
        QCOMPARE(modes, (QList<CaptureMode>{CaptureMode::region, CaptureMode::screen, CaptureMode::window}));
        QSignalSpy quit(m_app.get(), &AppDelegate::quitRequested);
        // The last entry quits; the signal is counted without waiting, so it is emitted during
        // trigger().
        menu.actions().last()->trigger();
        QCOMPARE(quit.count(), 1);
    }

    void handedOverRequests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        // Each row holds the arguments a second instance hands over, its exit status, and text
        // that the reply's out and err must contain; an empty array is contained in any text.
        QTest::newRow("no arguments") << QStringList() << 0 << QByteArray() << QByteArray();
        QTest::newRow("toggle") << QStringList{QStringLiteral("toggle")} << 0 << QByteArray() << QByteArray();
        QTest::newRow("history add") << QStringList{QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("handed over")}
                                     << 0 << QByteArray() << QByteArray();
        QTest::newRow("history list") << QStringList{QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}
                                      << 0 << QByteArray("\"text\":\"in the tray\"") << QByteArray();
        QTest::newRow("history usage") << QStringList{QStringLiteral("history"), QStringLiteral("frob")} << 2 << QByteArray()
                                       << QByteArray("Usage");
        QTest::newRow("toggle with junk") << QStringList{QStringLiteral("toggle"), QStringLiteral("x")} << 2 << QByteArray()
                                          << QByteArray("takes no arguments");
        QTest::newRow("unknown") << QStringList{QStringLiteral("frobnicate")} << 2 << QByteArray()
                                 << QByteArray("unknown command");
    }

    void handedOverRequests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        launch(Outcome::verified);
        // Added straight to the store, so history list has one known item.
        m_app->store().addText(QStringLiteral("in the tray"), std::nullopt, contentHash("in the tray"));
        // The history group reaches the store through a lambda rather than a fixed pointer.
        const QList<CommandGroup> groups{historyCommands([this] { return &m_app->store(); })};

        // waitFor runs the command coroutine to its end and returns its reply.
        const InstanceReply reply = QCoro::waitFor(runInstanceCommand(*m_app, groups, arguments));
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.out.contains(out), reply.out);
        QVERIFY2(reply.err.contains(err), reply.err);
        // None of these replies sets closesWithProcess; the quit request does.
        QVERIFY(!reply.closesWithProcess);
        if (arguments.value(0) == QLatin1String("history") && arguments.value(1) == QLatin1String("add"))
            QCOMPARE(m_app->store().items().first().text, std::optional(QStringLiteral("handed over")));
        // Zero or one argument with success means the bare call or toggle, and either shows the
        // overlay once from its closed state.
        if (arguments.size() <= 1 && status == 0)
            QCOMPARE(m_calls.overlayShows, 1);
    }

    // `tesmor capture` handed over: what to take and when, or a usage error that starts nothing.
    void handedOverCaptures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("delay");
        // Prefixes each row with capture; mode goes into an int column, and mode and delay are
        // only checked on rows that succeed.
        const auto row = [](const char *name, QStringList arguments, int status, const char *err, CaptureMode mode, int delay) {
            QTest::newRow(name) << (QStringList{QStringLiteral("capture")} + arguments) << status << QByteArray(err)
                                << int(mode) << delay;
        };
        row("bare", {}, 0, "", CaptureMode::region, 0);
        row("screen", {"--screen"}, 0, "", CaptureMode::screen, 0);
        row("window after 5 s", {"--delay", "5", "--window"}, 0, "", CaptureMode::window, 5);
        row("region after 60 s", {"--region", "--delay", "60"}, 0, "", CaptureMode::region, 60);
        row("delay 0", {"--delay", "0"}, 0, "", CaptureMode::region, 0);
        // 0 and 60 pass in the rows above, so 61 is the first delay out of range.
        row("delay 61", {"--delay", "61"}, 2, "--delay takes whole seconds from 0 to 60", CaptureMode::region, 0);
        row("negative delay", {"--delay", "-1"}, 2, "--delay takes whole seconds", CaptureMode::region, 0);
        row("signed delay", {"--delay", "+3"}, 2, "--delay takes whole seconds", CaptureMode::region, 0);
        row("fraction", {"--delay", "1.5"}, 2, "--delay takes whole seconds", CaptureMode::region, 0);
        row("delay without seconds", {"--delay"}, 2, "one --delay SECONDS", CaptureMode::region, 0);
        row("two delays", {"--delay", "1", "--delay", "2"}, 2, "one --delay SECONDS", CaptureMode::region, 0);
        row("two modes", {"--screen", "--window"}, 2, "one of --region, --screen and --window", CaptureMode::region, 0);
        row("unknown", {"--all"}, 2, "unknown argument \"--all\"", CaptureMode::region, 0);
    }

    void handedOverCaptures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QFETCH(int, mode);
        QFETCH(int, delay);
        launch(Outcome::verified);
        // Passes no command groups; the capture rows still succeed without them.
        const InstanceReply reply = QCoro::waitFor(runInstanceCommand(*m_app, {}, arguments));
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.err.contains(err), reply.err);
        if (status != 0) {
            // A usage error must start no capture at all.
            QCOMPARE(m_calls.captures, 0);
            return;
        }
        QCOMPARE(m_calls.captureRequests.size(), 1);
        QCOMPARE(int(m_calls.captureRequests.first().mode), mode);
        QCOMPARE(m_calls.captureRequests.first().delay, std::chrono::seconds(delay));
    }

    void handedOverQuit()
    {
        launch(Outcome::verified);
        QSignalSpy quit(m_app.get(), &AppDelegate::quitRequested);
        const InstanceReply reply = QCoro::waitFor(runInstanceCommand(*m_app, {}, {QStringLiteral("quit")}));
        QCOMPARE(reply.status, 0);
        QVERIFY(reply.closesWithProcess);
        // The quit signal may come during the call or afterwards through the event loop.
        QVERIFY(quit.count() == 1 || quit.wait());
    }

    void terminateReleasesKeysAndWritesTheHistory()
    {
        launch(Outcome::verified);
        m_app->store().addText(QStringLiteral("last words"), std::nullopt, contentHash("last words"));
        // terminate() must release every grabbed key and leave the vault file written on disk.
        m_app->terminate();
        QVERIFY(m_hotkeys.grabbed.isEmpty());
        QVERIFY(QFile::exists(m_machine->vault()));

        // The next run, in the same boot, reads it back without asking.
        m_app.reset();
        const int asked = m_machine->presence.calls;
        // Cancelled would leave the history locked if presence were asked; an unchanged call count
        // and the restored item show it opened without asking.
        launch(Outcome::cancelled);
        QCOMPARE(m_machine->presence.calls.load(), asked);
        QCOMPARE(m_app->store().items().size(), 1);
        QCOMPARE(m_app->store().items().first().text, std::optional(QStringLiteral("last words")));
    }
};

QTEST_MAIN(TestAppDelegate)
#include "tst_appdelegate.moc"
