// The tray application as the user runs it: the real binary on the test desktop (Xvfb, openbox,
// the StatusNotifier tray, the keyring). One instance per user, requests handed to it, clips made
// by another program, the menu read and clicked over D-Bus, the quit that writes the history, and
// launch at login from an installed copy.
#include "crypto/AESGCMBox.h"
#include "history/HistoryItem.h"
#include "history/HistoryStore.h"
#include "history/VaultFile.h"
#include "history/VaultPayload.h"
#include "platform/secretservice/SecretServiceKeyStore.h"
#include "support/CommandRun.h"
#include "support/PasteTarget.h"
#include "support/Peers.h"
#include "support/TrayRegistrations.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// One entry of the tray item's exported menu as readLayout fills it from a layout node's property
// map; a property the node lacks leaves the default here, so an entry without "enabled" counts as
// enabled.
struct MenuEntry {
    // The item id the menu gives the entry; click sends it back in an Event call. The root node
    // has id 0 and is never stored.
    int id = 0;
    QString label;
    bool enabled = true;
    // The layout's "type" property as given, empty when the node has none.
    QString type;
    // One list of key names per key combination, e.g. {{"Super", "Shift", "C"}} for the history
    // entry.
    QList<QStringList> shortcut; // the tray host shows it in the shortcut column
    // Depth 0 is the root node, which readLayout drops because its id is 0, so stored entries
    // start at 1.
    int depth = 1;               // 1: an entry of the menu itself, 2: of one of its submenus
    // True only when the node's "toggle-state" is exactly 1; a missing property reads as 0, so
    // unchecked.
    bool checked = false;
};

// Used as both the watcher's bus name and its interface name when initTestCase subscribes to item
// registrations.
const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");

} // namespace

// Each test starts its own tray process and ends it with `tesmor quit` or a signal before
// returning, since a second start only hands its request over. All tests share one home folder, so
// the history and settings one test leaves are seen by the next, apart from what init resets.
class TestTrayApp : public QObject {
    Q_OBJECT

public:
    // The three ways relock drives the tray to lock. Q_ENUM makes the type known to the
    // meta-object system, so relock_data can use it as a column type.
    enum class LockCause { sessionLocks, suspend, lockNow };
    Q_ENUM(LockCause)

private:
    // The home every spawned process uses (config, data, runtime and Downloads live under it);
    // removed with the test object.
    QTemporaryDir m_home;
    // Receives the watcher's StatusNotifierItemRegistered signals from initTestCase; startTray
    // spies on its itemRegistered signal.
    TrayRegistrations m_registrations;
    // The built binary, from a build-time macro; launchAtLoginFromAnInstalledCopy starts an
    // installed copy instead.
    QString m_program = QStringLiteral(TESMOR_BINARY);

    // Built afresh for each process, so every command and tray agrees on the same home and so on
    // the same settings file, vault and runtime socket.
    QProcessEnvironment environment() const { return userHomeEnvironment(m_home.path()); }

    // With `typedOnTerminal`, on a pseudo-terminal whose keyboard types it.
    CommandRun tesmor(const QStringList &arguments, const QByteArray &typedOnTerminal = {}) const
    {
        // A pseudo-terminal is asked for only when there is something to type, e.g. the password
        // initTestCase gives the first unlock.
        return runCommand(m_program, arguments, environment(), typedOnTerminal, !typedOnTerminal.isEmpty());
    }

    QStringList historyTexts() const
    {
        // The texts newest first, as oneInstanceCapturesAndWritesOnQuit checks at its first value.
        // With a tray running the command is handed to it; without one the command line reads the
        // vault itself.
        return historyTextsOf(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out);
    }

    // Starts the tray application and answers the D-Bus name of its tray item once it shows.
    QString startTray(QProcess &tray, const QString &program, const QProcessEnvironment &extra = {})
    {
        // The spy exists before the process starts, so a registration that comes quickly is not
        // missed.
        QSignalSpy registered(&m_registrations, &TrayRegistrations::itemRegistered);
        QProcessEnvironment trayEnvironment = environment();
        // Entries in `extra` replace those of the home environment, e.g. the system bus address
        // relock passes in.
        trayEnvironment.insert(extra);
        tray.setProcessEnvironment(trayEnvironment);
        // The tray's error output goes to the test's own, so its messages show in the log.
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(program, {});
        // An empty name is the failure result; every caller checks it with isEmpty.
        if (!tray.waitForStarted(10'000))
            return {};
        // Each round waits up to 30 s for new registrations; other processes can register items
        // too, so each one is matched to this tray by process id. The loop gives up after a 30 s
        // round with none.
        while (registered.wait(30'000)) {
            for (const QList<QVariant> &signal : std::as_const(registered)) {
                const QString service = signal.first().toString();
                // Asks the bus daemon which process owns the registered name.
                const QDBusMessage pid = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID")) << service);
                // A registration from another process does not match and is passed over.
                if (pid.arguments().value(0).toLongLong() == tray.processId())
                    return service;
            }
            // Cleared so names already checked are not asked about again after the next wait.
            registered.clear();
        }
        return {};
    }

    // Another program, `xclip`, owning the clipboard with `text` until it is ended.
    static void copyWithXclip(QProcess &xclip, const QString &text)
    {
        // With -quiet xclip stays in the foreground, so it owns the clipboard for as long as this
        // QProcess runs and can be killed to give up ownership.
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"),
                                              QStringLiteral("-i"), QStringLiteral("/dev/stdin")});
        xclip.write(text.toUtf8());
        // Closing the write end ends xclip's input; only then does it take the clipboard with the
        // whole text.
        xclip.closeWriteChannel();
    }

    // The icon shows a moment before the launch is complete; a request answered comes after it.
    void launchFinished() const { QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 0); }

    // The visible windows of process `pid` (the tray icon itself is not one: the host draws it).
    static QStringList visibleWindows(qint64 pid)
    {
        // Prints one window id per line for each visible window of the process.
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                 QString::number(pid)});
        search.waitForFinished();
        // Skipping empty parts drops the piece after the final newline, so no windows gives an
        // empty list.
        return QString::fromUtf8(search.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    // `history list` handed to a tray whose history is locked: it says it waits for the person.
    void startHistoryListWaitingForUnlock(QProcess &command) const
    {
        // Started directly rather than through runCommand, so its error output can be read while
        // it is still running.
        command.setProcessEnvironment(environment());
        command.start(m_program, {QStringLiteral("history"), QStringLiteral("list")});
        // Nothing is fed on standard input; closing it keeps the command from waiting there.
        command.closeWriteChannel();
        // waitForReadyRead waits on the current read channel, so error output is chosen for the
        // loop below.
        command.setReadChannel(QProcess::StandardError);
        QByteArray said;
        // Gathers error output until a whole line has come, or until 30 s pass with nothing new.
        while (!said.contains('\n') && command.waitForReadyRead(30'000))
            said += command.readAllStandardError();
        // The whole of what was said must be this one line; the caller then checks that the
        // command is still running.
        QCOMPARE(said, QByteArray("tesmor: waiting for you to unlock Tesmor\u2026\n"));
    }

    // The password typed into the tray's unlock dialog, its one window.
    static void typePasswordIntoTheTray(const QProcess &tray)
    {
        QStringList windows;
        // Polls until the tray shows a window, up to 30 s; the assignment inside the condition
        // keeps the last list read for the typing below.
        QTRY_VERIFY_WITH_TIMEOUT(!(windows = visibleWindows(tray.processId())).isEmpty(), 30'000);
        // Three xdotool runs in order: activate the first window and wait for it to be active,
        // type the password given on the terminal in initTestCase, and press Return. Each must
        // exit 0.
        for (const QStringList &typing : {QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), windows.first()},
                                          QStringList{QStringLiteral("type"), QStringLiteral("right-password")},
                                          QStringList{QStringLiteral("key"), QStringLiteral("Return")}})
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), typing), 0);
    }

    // Reads one layout node, a structure of id, property map and array of children each wrapped in
    // a variant, and appends its entry before recursing into the children. Entries therefore come
    // in depth-first order, each submenu entry just before its own entries.
    static void readLayout(const QDBusArgument &node, QList<MenuEntry> &entries, int depth = 0)
    {
        MenuEntry entry;
        entry.depth = depth;
        QVariantMap properties;
        node.beginStructure();
        // The extraction order must follow the node's structure: id first, then the property map.
        node >> entry.id >> properties;
        entry.label = properties.value(QStringLiteral("label")).toString();
        // A node without "enabled" is treated as enabled.
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.type = properties.value(QStringLiteral("type")).toString();
        entry.checked = properties.value(QStringLiteral("toggle-state")).toInt() == 1;
        if (properties.contains(QStringLiteral("shortcut")))
            properties.value(QStringLiteral("shortcut")).value<QDBusArgument>() >> entry.shortcut;
        // The root node (id 0) holds the menu but is not an entry; its children are still read
        // below.
        if (entry.id != 0)
            entries.append(entry);
        node.beginArray();
        while (!node.atEnd()) {
            QDBusVariant child;
            node >> child;
            // Each child arrives as a variant; it is unwrapped to its bus argument and read one
            // level deeper.
            readLayout(child.variant().value<QDBusArgument>(), entries, depth + 1);
        }
        node.endArray();
        // The structure is closed only after the children array, matching the order the node was
        // opened.
        node.endStructure();
    }

    // The menu's own entries, in order; with `submenus` those of its submenus too, each after its
    // submenu's entry.
    static QList<MenuEntry> menu(const QString &service, bool submenus = false)
    {
        // GetLayout from the root (0), all levels (-1), all properties (empty list). A normal
        // reply carries the revision and the layout, so the layout is the second argument.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                           QStringLiteral("GetLayout"))
            << 0 << -1 << QStringList());
        QList<MenuEntry> entries;
        // An error reply does not have two arguments and gives an empty list, which the callers'
        // value() lookups turn into default entries.
        if (reply.arguments().size() == 2)
            readLayout(reply.arguments().at(1).value<QDBusArgument>(), entries);
        if (!submenus)
            entries.removeIf([](const MenuEntry &entry) { return entry.depth > 1; });
        return entries;
    }

    // Picks the first entry with `label` at any depth and sends it a "clicked" event, as a tray
    // host does when the person chooses it.
    static void click(const QString &service, const QString &label)
    {
        // The layout is read again for every click, so the id used matches the menu as it is after
        // any rebuild.
        for (const MenuEntry &entry : menu(service, true)) {
            if (entry.label == label) {
                QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                                                  QStringLiteral("com.canonical.dbusmenu"),
                                                                                  QStringLiteral("Event"))
                                                   << entry.id << QStringLiteral("clicked")
                                                   << QVariant::fromValue(QDBusVariant(0)) << 0u);
                return;
            }
        }
        // No entry had that label: the test fails with the label in its message.
        QFAIL(qPrintable(QStringLiteral("no menu entry ") + label));
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TRAY_WATCHER", tray);
        TESMOR_REQUIRE_PEER("DISPLAY", display);
        // Every item registration on the session bus reaches m_registrations; the test stops here
        // if the subscription cannot be made.
        QVERIFY(QDBusConnection::sessionBus().connect(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher,
                                                      QStringLiteral("StatusNotifierItemRegistered"), &m_registrations,
                                                      SLOT(registered(QString))));
        // Called again in cleanupTestCase, so the case starts and ends with the keyring in the
        // same state.
        clearVaultKeyItem();
        // The command line unlocks once on the terminal; from then on this boot unlocks silently,
        // so no tray of these tests waits on the unlock dialog.
        const CommandRun seeded = tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("seed clip")}, "right-password\n");
        // On failure both outputs of the command are shown.
        QVERIFY2(seeded.exitCode == 0, seeded.out + seeded.err);
    }

    void init()
    {
        // Runs before every test: no autostart entry is left from an earlier test, so launch at
        // login starts from what the binary does on its own.
        QDir(m_home.filePath(QStringLiteral("config/autostart"))).removeRecursively();
        // Each temporary QSettings writes the removal back when it is destroyed at the end of its
        // statement.
        QSettings(m_home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
            .remove(QStringLiteral("tesmor.launchAtLogin"));
        // Without the capture target setting the default choice is checked, the HTTPS endpoint, as
        // oneInstanceCapturesAndWritesOnQuit expects.
        QSettings(m_home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
            .remove(QStringLiteral("tesmor.captureTarget"));
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void oneInstanceCapturesAndWritesOnQuit()
    {
        QProcess tray;
        const QString item = startTray(tray, m_program);
        QVERIFY2(!item.isEmpty(), "the tray icon did not show up");
        // The menu can show the locked state while the launch unlocks; the status line, at index 7
        // with the capture submenu at 4, is waited on until it reads Unlocked.
        QTRY_COMPARE(menu(item).value(7).label, QStringLiteral("Unlocked"));
        const QList<MenuEntry> entries = menu(item);
        QCOMPARE(entries.value(0).label, QStringLiteral("Clipboard History"));
        // The hot key travels as key names apart from the label, one list per combination.
        QCOMPARE(entries.value(0).shortcut, (QList<QStringList>{{"Super", "Shift", "C"}}));
        QCOMPARE(entries.value(1).shortcut, (QList<QStringList>{{"Super", "Shift", "2"}}));
        QCOMPARE(entries.value(2).label, QStringLiteral("Capture screen"));
        QCOMPARE(entries.value(3).label, QStringLiteral("Capture window"));
        QCOMPARE(entries.value(4).label, QStringLiteral("Upload captures to"));
        QCOMPARE(entries.value(5).shortcut, (QList<QStringList>{{"Super", "Shift", "F"}}));
        QCOMPARE(entries.value(9).label, QStringLiteral("Settings\u2026"));
        QCOMPARE(entries.value(11).label, QStringLiteral("Recent clips"));
        QCOMPARE(entries.value(14).label, QStringLiteral("Quit Tesmor"));
        // The status line is for reading only and is exported disabled.
        QVERIFY(!entries.value(7).enabled);

        // Where captures go: the choices under their submenu, the current one checked; a choice
        // is written to the settings the capture reads.
        const auto destinations = [&item] {
            // Top-level entries come before their own entries, so the last depth-1 label names the
            // submenu the following depth-2 entries belong to.
            QStringList labels;
            QString submenu;
            for (const MenuEntry &entry : menu(item, true)) {
                if (entry.depth == 1)
                    submenu = entry.label;
                else if (submenu == QLatin1String("Upload captures to"))
                    labels.append(entry.label + (entry.checked ? QStringLiteral(" \u2713") : QString()));
            }
            return labels;
        };
        // With no uploader set up the choices are the endpoint and clipboard only; the endpoint is
        // checked after init.
        QCOMPARE(destinations(), (QStringList{QStringLiteral("HTTPS endpoint \u2713"), QStringLiteral("Clipboard only")}));
        click(item, QStringLiteral("Clipboard only"));
        const auto target = [this] {
            return QSettings(m_home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
                .value(QStringLiteral("tesmor.captureTarget"))
                .toString();
        };
        // The click goes over the bus and the tray writes the setting on its own schedule, so the
        // file is polled.
        QTRY_COMPARE(target(), QStringLiteral("clipboard"));
        QTRY_COMPARE(destinations(), (QStringList{QStringLiteral("HTTPS endpoint"), QStringLiteral("Clipboard only \u2713")}));

        // A second start hands the clipboard action over and leaves; the overlay it opened is
        // closed again, since copies made while one of Tesmor's windows is active are skipped.
        QCOMPARE(tesmor({}).exitCode, 0);
        // The second start exited 0 and the first tray keeps running: there is one instance.
        QCOMPARE(tray.state(), QProcess::Running);
        QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 0);

        // Another program's copy, and a clip added from the command line, both go to the tray.
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"),
                                              QStringLiteral("-i"), QStringLiteral("/dev/stdin")});
        xclip.write("copied while the tray runs");
        xclip.closeWriteChannel();
        // The tray notices the copy on its own, so the history is polled for up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(historyTexts().contains(QStringLiteral("copied while the tray runs")), 10'000);
        const CommandRun handedOver = tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("handed over")});
        QCOMPARE(handedOver.exitCode, 0);
        // The clip added from the command line is the newest record.
        QCOMPARE(historyTexts().value(0), QStringLiteral("handed over"));

        // `tesmor quit` returns once the tray has written the history and ended.
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        // `quit` answers once the tray has written the history, so the process must end soon
        // after.
        QVERIFY(tray.waitForFinished(5'000));
        QCOMPARE(tray.exitCode(), 0);
        // xclip still holds the clipboard; it is ended only after the tray quit, so the tray did
        // not take ownership in between.
        xclip.kill();
        xclip.waitForFinished();
        const QStringList stored = historyTexts(); // read from the vault by the command line
        QCOMPARE(stored, (QStringList{QStringLiteral("handed over"), QStringLiteral("copied while the tray runs"),
                                      QStringLiteral("seed clip")}));
        // With no tray running, `toggle` has nothing to hand its request to and exits 1.
        QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 1); // nothing to hand it to now
        // A capture's usage error is told as such whether or not Tesmor runs.
        const CommandRun badDelay = tesmor({QStringLiteral("capture"), QStringLiteral("--delay"), QStringLiteral("61")});
        // Exit code 2 is the usage error; 61 is outside the allowed range of 0 to 60 seconds.
        QCOMPARE(badDelay.exitCode, 2);
        QVERIFY2(badDelay.err.contains("--delay takes whole seconds from 0 to 60"), badDelay.err);
        // Valid arguments with no running instance give 1, not the usage code 2.
        QCOMPARE(tesmor({QStringLiteral("capture"), QStringLiteral("--window"), QStringLiteral("--delay"), QStringLiteral("2")}).exitCode, 1);
    }

    // Copy in a program, quit it, paste: the text is still there, offered by Tesmor now.
    void clipboardOutlivesTheProgramThatCopied()
    {
        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        // The result is not used; the call only waits until the tray answers requests.
        historyTexts(); // answered once the launch is over
        QProcess xclip;
        copyWithXclip(xclip, QStringLiteral("outlives its owner"));
        QTRY_VERIFY_WITH_TIMEOUT(historyTexts().contains(QStringLiteral("outlives its owner")), 10'000);
        // Ending the program that copied; any later paste must be served by the tray.
        xclip.kill();
        xclip.waitForFinished();
        const auto pasted = [] {
            QProcess paste;
            paste.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
            paste.waitForFinished(5'000);
            return QString::fromUtf8(paste.readAllStandardOutput());
        };
        // The tray takes the clipboard over on its own, so the paste is retried for up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(pasted(), QStringLiteral("outlives its owner"), 10'000);
        // Offering the clipboard itself does not add the same text a second time.
        QCOMPARE(historyTexts().count(QStringLiteral("outlives its owner")), 1);
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
    }

    // What a killed download left in a folder Tesmor wrote to goes when the tray starts; the
    // folder's other files, dotted or not, stay.
    void startRemovesLeftoverDownloads()
    {
        const QString downloads = m_home.filePath(QStringLiteral("Downloads"));
        QVERIFY(QDir().mkpath(downloads));
        // The one file expected to go; each of the others differs from it in one way: a shorter
        // suffix, no leading dot, or a plain name.
        const QString leftover = downloads + QStringLiteral("/.x.part-0123456789abc");
        const QStringList others{QStringLiteral(".x.part-short"), QStringLiteral("x.part-0123456789abc"), QStringLiteral("x")};
        // All four files are written with the same content, so only their names decide what is
        // removed.
        for (const QString &name : others + QStringList{QStringLiteral(".x.part-0123456789abc")}) {
            QFile file(downloads + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("part") == 4);
        }
        // The record of folders the tray may clean, a JSON array of paths; a folder not listed
        // here would be left alone.
        QFile record(m_home.filePath(QStringLiteral("data/Tesmor/download-folders.json")));
        QVERIFY(record.open(QIODevice::WriteOnly)
                && record.write(QJsonDocument(QJsonArray{downloads}).toJson()) > 0);
        record.close();

        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(leftover), 10'000);
        // Hidden is needed for the dotted names to be listed at all.
        QStringList left = QDir(downloads).entryList(QDir::Files | QDir::Hidden);
        QStringList expected = others;
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        // Removed so later tests start without this folder.
        QVERIFY(QDir(downloads).removeRecursively());
    }

    void ignoredApplicationIsNotRead_data()
    {
        QTest::addColumn<QString>("application");
        QTest::addColumn<bool>("ignored");
        // The row's name differs in case from the setting's "VaultApp" and is still expected to be
        // ignored.
        QTest::newRow("ignored") << QStringLiteral("vaultapp") << true;
        QTest::newRow("not ignored") << QStringLiteral("notesapp") << false;
    }

    // A window of an ignored application in front, owning the clipboard: Tesmor never asks it for
    // the clip (the owner counts the reads it served).
    void ignoredApplicationIsNotRead()
    {
        QFETCH(QString, application);
        QFETCH(bool, ignored);
        // Written before the tray starts, so the list is in place when the launch reads its
        // settings.
        QSettings(m_home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
            .setValue(QStringLiteral("tesmor.ignoreApps"), QStringList{QStringLiteral("KeePassXC"), QStringLiteral("VaultApp")});
        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        historyTexts();

        const QString secret = QStringLiteral("copied in ") + application;
        QProcess owner;
        owner.setProcessEnvironment(environment());
        // The helper opens a window for `application`, prints "READY" and the window id, copies
        // `secret` on "copy", answers "COPIED", and prints a READ line for each read it serves.
        owner.start(QStringLiteral(X11_HELPER), {QStringLiteral("copy-counting"), application, secret});
        QVERIFY(owner.waitForReadyRead(10'000));
        const QByteArray ready = owner.readLine().trimmed();
        QVERIFY2(ready.startsWith("READY "), ready);
        // The window id follows the six characters of "READY ".
        const QByteArray window = ready.mid(6);
        const auto activeWindow = [] {
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow")});
            xdotool.waitForFinished(5'000);
            return xdotool.readAllStandardOutput().trimmed();
        };
        // The owner's window must be in front before it copies, since it is the window in front
        // whose application is checked.
        QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), window, 10'000);
        owner.write("copy\n");
        QVERIFY(owner.waitForReadyRead(10'000));
        QCOMPARE(owner.readLine().trimmed(), QByteArray("COPIED"));
        // Only a recorded clip can be waited for; for the ignored row its absence is checked after
        // the later copy below.
        if (!ignored)
            QTRY_VERIFY_WITH_TIMEOUT(historyTexts().contains(secret), 10'000);

        // A later copy made elsewhere is recorded: by then the owner's change has been looked at.
        QProcess other;
        other.setProcessEnvironment(environment());
        // Another window comes to the front, so the next copy is not made while the ignored
        // application is in front.
        other.start(QStringLiteral(X11_HELPER), {QStringLiteral("window"), QStringLiteral("another window")});
        QVERIFY(other.waitForReadyRead(10'000));
        QTRY_VERIFY_WITH_TIMEOUT(activeWindow() != window, 10'000);
        QProcess xclip;
        copyWithXclip(xclip, QStringLiteral("copied after ") + application);
        QTRY_VERIFY_WITH_TIMEOUT(historyTexts().contains(QStringLiteral("copied after ") + application), 10'000);
        // By now the tray has handled the owner's change, so this check means something for both
        // rows.
        QCOMPARE(historyTexts().contains(secret), !ignored);
        // Everything the owner printed after COPIED, including a READ line for each read it
        // served.
        const QByteArray reads = owner.readAll();
        if (ignored)
            QVERIFY2(!reads.contains("READ"), reads);
        else
            QVERIFY2(reads.contains("READ text/plain"), reads);

        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        for (QProcess *helper : {&owner, &other, &xclip}) {
            helper->kill();
            helper->waitForFinished();
        }
        // Removed so later tests record clips from every application.
        QSettings(m_home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
            .remove(QStringLiteral("tesmor.ignoreApps"));
    }

    // `tesmor files` brings the browser to the front; the `tesmor sites` commands handed to the
    // tray work on the store the browser shows.
    void filesOpensTheBrowserInFront()
    {
        // Fed on standard input to `sites add` before any tray runs, so the command line stores it
        // itself; the tray then has to list the same store.
        const QByteArray site = R"({"id":"6F1C2B0E-0A4B-4E55-9C1D-3F2A9B7C8D10","name":"Saved before","kind":"ftp",)"
                                R"("host":"ftp.example","port":21,"username":"u","secret":"s","region":"","bucket":"",)"
                                R"("initialPath":""})";
        QCOMPARE(runCommand(m_program, {QStringLiteral("sites"), QStringLiteral("add")}, environment(), site).exitCode, 0);
        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        launchFinished();
        QCOMPARE(tesmor({QStringLiteral("files")}).exitCode, 0);
        const auto activeWindowName = [] {
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")});
            xdotool.waitForFinished(5'000);
            return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
        };
        // The browser's window title must become the active window's, within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(activeWindowName(), QStringLiteral("Tesmor — Files"), 10'000);
        const CommandRun listed = tesmor({QStringLiteral("sites"), QStringLiteral("list")});
        QVERIFY2(listed.out.contains("Saved before"), listed.out + listed.err);
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        QCOMPARE(tray.exitCode(), 0);
    }

    // `uploaders import` with a path relative to where the user is reaches the running instance,
    // which works in another folder, as the same file.
    void uploaderImportHandedToTheTray()
    {
        QTemporaryDir folder;
        QFile document(folder.filePath(QStringLiteral("Relative host.sxcu")));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("{\"RequestURL\": \"https://img.example/up\", \"Body\": \"Binary\", "
                       "\"Headers\": {\"Authorization\": \"Bearer tray-secret\"}}");
        document.close();
        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        launchFinished();
        // env -C runs the command in the temporary folder, so the relative name only resolves
        // there; the tray has to receive the file as that folder's file.
        const CommandRun imported = runCommand(QStringLiteral("env"), {QStringLiteral("-C"), folder.path(), m_program,
                                                                      QStringLiteral("uploaders"), QStringLiteral("import"),
                                                                      QStringLiteral("Relative host.sxcu")},
                                               environment());
        QVERIFY2(imported.exitCode == 0, imported.out + imported.err);
        const CommandRun listed = tesmor({QStringLiteral("uploaders"), QStringLiteral("list")});
        // The listing shows header names, not their values.
        QVERIFY2(listed.out.contains("Relative host  POST https://img.example/up  Binary  headers: Authorization"), listed.out + listed.err);
        QVERIFY(!listed.out.contains("tray-secret"));
        // The name is given in another case and the removal still succeeds.
        QCOMPARE(tesmor({QStringLiteral("uploaders"), QStringLiteral("remove"), QStringLiteral("relative host")}).exitCode, 0);
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
    }

    // The application never reads its own standard input, even started from a shell; `sites add`
    // and `history add -` hand theirs over with the request.
    void standardInputTravelsWithTheRequest_data()
    {
        QTest::addColumn<bool>("onTerminal");
        QTest::newRow("started from a terminal") << true;
        QTest::newRow("stdin is /dev/null") << false;
    }

    void standardInputTravelsWithTheRequest()
    {
        QFETCH(bool, onTerminal);
        QProcess tray;
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (onTerminal) {
            // script gives it a terminal of its own, kept open: a read would wait for ever.
            tray.start(QStringLiteral("script"), {QStringLiteral("-qfc"), m_program, QStringLiteral("/dev/null")});
        } else {
            // A read from /dev/null ends at once, the other case besides a terminal that never
            // ends.
            tray.setStandardInputFile(QProcess::nullDevice());
            tray.start(m_program, {});
        }
        QVERIFY(tray.waitForStarted(10'000));
        // No registration is spied here, so the tray's start is judged by its runtime socket
        // appearing, up to 30 s.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_home.filePath(QStringLiteral("runtime/com.vorlake.Tesmor.socket"))), 30'000);
        launchFinished();

        // The JSON travels on standard input; the command prints the new site's id.
        const CommandRun added = runCommand(m_program, {QStringLiteral("sites"), QStringLiteral("add")}, environment(),
                                            R"({"kind": "sftp", "name": "Build box", "host": "build-01.example.com"})");
        QVERIFY2(added.exitCode == 0, added.out + added.err);
        const QString id = QString::fromUtf8(added.out).trimmed();
        // 36 characters, the length of a UUID in text form with hyphens.
        QCOMPARE(id.size(), 36);
        // Cut-off JSON is refused with exit 1 and a reason.
        const CommandRun broken = runCommand(m_program, {QStringLiteral("sites"), QStringLiteral("add")}, environment(), "{\"kind\": ");
        QCOMPARE(broken.exitCode, 1);
        QVERIFY2(broken.err.contains("JSON object"), broken.err);
        // A site without a host is refused the same way.
        const CommandRun noHost = runCommand(m_program, {QStringLiteral("sites"), QStringLiteral("add")}, environment(),
                                             R"({"kind": "ftp"})");
        QCOMPARE(noHost.exitCode, 1);
        QVERIFY2(noHost.err.contains("needs a host"), noHost.err);

        const CommandRun listed = tesmor({QStringLiteral("sites"), QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(listed.exitCode, 0);
        // The site just added is the last in the listing.
        const QJsonObject site = QJsonDocument::fromJson(listed.out).array().last().toObject();
        QCOMPARE(site.value(QLatin1String("id")).toString(), id);
        // The port was not given; 22 is filled in for this kind.
        QCOMPARE(site.value(QLatin1String("port")).toInt(), 22);
        QCOMPARE(tesmor({QStringLiteral("sites"), QStringLiteral("remove"), id}).exitCode, 0);

        // Text from standard input, never on the command line; its time in ISO 8601 UTC.
        const QByteArray secret = "a private\nmulti-line clip \xE2\x80\x94 " + QByteArray::number(onTerminal);
        const CommandRun piped = runCommand(m_program, {QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("-")},
                                            environment(), secret);
        QVERIFY2(piped.exitCode == 0, piped.err);
        const CommandRun history = tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")});
        const QJsonObject newest = QJsonDocument::fromJson(history.out).array().first().toObject();
        QCOMPARE(newest.value(QLatin1String("text")).toString(), QString::fromUtf8(secret));
        const QString createdAt = newest.value(QLatin1String("createdAt")).toString();
        // The time must have three digits of milliseconds and end in Z, e.g.
        // 2024-05-01T09:30:00.123Z.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")).match(createdAt).hasMatch(),
                 qPrintable(createdAt));
        // And within two minutes of now, so it is the time the clip was added.
        QVERIFY(qAbs(QDateTime::fromString(createdAt, Qt::ISODateWithMs).secsTo(QDateTime::currentDateTimeUtc())) < 120);

        // A text longer than the history keeps is refused with the reason, not dropped unsaid.
        const CommandRun tooLong = runCommand(m_program, {QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("-")},
                                              environment(), QByteArray(tesmor::HistoryStore::maxTextLength + 1, 'x'));
        QCOMPARE(tooLong.exitCode, 1);
        QVERIFY2(tooLong.err.contains("longer than the history keeps"), tooLong.err);
        const CommandRun unchanged = tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")});
        // The newest record is still the earlier clip: nothing was stored for the refused text.
        QCOMPARE(QJsonDocument::fromJson(unchanged.out).array().first().toObject().value(QLatin1String("text")).toString(),
                 QString::fromUtf8(secret));

        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
    }

    // A click on the icon opens the overlay; the menu stays on the other button.
    void clickOnTheIconOpensTheOverlay()
    {
        QProcess tray;
        const QString item = startTray(tray, m_program);
        QVERIFY(!item.isEmpty());
        // launchFinished's `toggle` opened the overlay, and the next toggle closes it before the
        // icon is clicked.
        launchFinished(); // which opened the overlay: closed again first
        QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 0);
        QTRY_VERIFY(visibleWindows(tray.processId()).isEmpty());
        // Activate at a screen position, as a tray host calls it on a left click.
        QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                                          QStringLiteral("org.kde.StatusNotifierItem"),
                                                                          QStringLiteral("Activate"))
                                           << 10 << 10);
        // The overlay is a window of the tray process, so a visible window is the sign it opened.
        QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows(tray.processId()).isEmpty(), 10'000);
        QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 0); // closes it again
        QTRY_VERIFY(visibleWindows(tray.processId()).isEmpty());
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
    }

    // PAM reads /etc/pam.d only: the service file goes there whatever the prefix.
    void installPutsThePamFileInEtc_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("/usr") << QStringLiteral("/usr");
        QTest::newRow("/usr/local") << QStringLiteral("/usr/local");
    }

    void installPutsThePamFileInEtc()
    {
        QFETCH(QString, prefix);
        QTemporaryDir destdir;
        QProcess install;
        QProcessEnvironment installEnv = QProcessEnvironment::systemEnvironment();
        installEnv.insert(QStringLiteral("DESTDIR"), destdir.path());
        install.setProcessEnvironment(installEnv);
        // An install into a temporary DESTDIR with the row's prefix; up to two minutes are
        // allowed.
        install.start(QStringLiteral(TESMOR_CMAKE), {QStringLiteral("--install"), QStringLiteral(TESMOR_BUILD_DIR), QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(120'000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError());
        // The service file lands directly under DESTDIR in etc/pam.d, and nothing lands under the
        // prefix's etc.
        QVERIFY(QFile::exists(destdir.filePath(QStringLiteral("etc/pam.d/tesmor"))));
        QVERIFY(!QFile::exists(destdir.path() + prefix + QStringLiteral("/etc/pam.d/tesmor")));
        QVERIFY(QFile::exists(destdir.path() + prefix + QStringLiteral("/bin/tesmor")));
        // Each icon size must be a readable image, not only an existing file.
        for (const char *size : {"16x16", "22x22", "48x48", "256x256"}) {
            const QString png = destdir.path() + prefix + QStringLiteral("/share/icons/hicolor/%1/apps/com.vorlake.Tesmor.png").arg(QLatin1String(size));
            QVERIFY2(!QImage(png).isNull(), qPrintable(png));
        }
        QVERIFY(QFile::exists(destdir.path() + prefix + QStringLiteral("/share/icons/hicolor/scalable/apps/com.vorlake.Tesmor.svg")));
    }

    void quitFromTheMenuAndOnSigterm_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("menu") << true;
        QTest::newRow("SIGTERM") << false;
    }

    void quitFromTheMenuAndOnSigterm()
    {
        QFETCH(bool, fromMenu);
        QProcess tray;
        const QString item = startTray(tray, m_program);
        QVERIFY(!item.isEmpty());
        if (fromMenu)
            click(item, QStringLiteral("Quit Tesmor"));
        else
            tray.terminate();
        QVERIFY(tray.waitForFinished(10'000));
        // The signal is handled: the process ends normally with code 0, not killed by the signal.
        QCOMPARE(tray.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tray.exitCode(), 0);
        // Either way out removes the runtime socket.
        QVERIFY(!QFile::exists(m_home.filePath(QStringLiteral("runtime/com.vorlake.Tesmor.socket"))));
    }

    void launchAtLoginFromAnInstalledCopy()
    {
        const QString destdir = m_home.filePath(QStringLiteral("destdir"));
        QProcess install;
        QProcessEnvironment installEnv = QProcessEnvironment::systemEnvironment();
        installEnv.insert(QStringLiteral("DESTDIR"), destdir);
        install.setProcessEnvironment(installEnv);
        // No prefix is given, so the install uses the build's own; the binary's path is DESTDIR
        // plus the build-time bindir.
        install.start(QStringLiteral(TESMOR_CMAKE), {QStringLiteral("--install"), QStringLiteral(TESMOR_BUILD_DIR)});
        QVERIFY(install.waitForFinished(120'000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError());
        const QString installed = destdir + QStringLiteral(TESMOR_INSTALL_BINDIR) + QStringLiteral("/tesmor");
        QVERIFY(QFile::exists(installed));

        const QString autostart = m_home.filePath(QStringLiteral("config/autostart/"));
        const QString entry = autostart + QStringLiteral("com.vorlake.Tesmor.desktop");
        QDir().mkpath(autostart);
        // An empty autostart entry under another name, which the tray is expected to delete at
        // start.
        QFile legacy(autostart + QStringLiteral("com.vorlake.Quenlaro.desktop"));
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.close();

        // From the build tree nothing is registered, but the legacy entry goes; the menu says
        // it cannot be turned on.
        {
            QProcess tray;
            const QString item = startTray(tray, m_program);
            QVERIFY(!item.isEmpty());
            launchFinished();
            QVERIFY(!legacy.exists());
            QVERIFY(!QFile::exists(entry));
            // In the exported menu the capture submenu comes before it, so launch at login is at
            // index 8.
            QCOMPARE(menu(item).value(8).label, QStringLiteral("Launch at login"));
            // From the build tree the entry is disabled: only an installed copy can be registered.
            QVERIFY(!menu(item).value(8).enabled);
            QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
            QVERIFY(tray.waitForFinished(10'000));
        }
        // The first launch of the installed copy registers it; turning it off in the menu removes it.
        {
            QProcess tray;
            const QString item = startTray(tray, installed);
            QVERIFY(!item.isEmpty());
            launchFinished();
            QFile written(entry);
            QVERIFY(written.open(QIODevice::ReadOnly));
            // The entry must start the installed binary by its quoted full path.
            QVERIFY2(written.readAll().contains("Exec=\"" + installed.toUtf8() + "\""), qPrintable(entry));
            QVERIFY(menu(item).value(8).label == QStringLiteral("Launch at login"));
            QVERIFY(menu(item).value(8).enabled);
            // The first launch turned it on, so this click turns it off.
            click(item, QStringLiteral("Launch at login"));
            QTRY_VERIFY(!QFile::exists(entry));
            QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
            QVERIFY(tray.waitForFinished(10'000));
        }
        // Turned off: the next launch leaves it off.
        {
            QProcess tray;
            // The choice to leave it off is remembered across launches: no entry comes back.
            QVERIFY(!startTray(tray, installed).isEmpty());
            launchFinished();
            QVERIFY(!QFile::exists(entry));
            QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
            QVERIFY(tray.waitForFinished(10'000));
        }
    }

    // A command that changes nothing writes nothing; one that changes the history answers once
    // the change is in the vault file.
    void historyCommandsWriteOnlyChanges()
    {
        using namespace tesmor;
        const QString dataRoot = m_home.filePath(QStringLiteral("data/Tesmor"));
        // The vault is vault.enc and the log of changes appended since.
        const auto fileState = [&dataRoot] {
            QString state;
            for (const char *name : {"/vault.enc", "/vault.log"}) {
                // Zeroed first, so nothing unset goes into the string.
                struct stat info {};
                if (::stat(QFile::encodeName(dataRoot + QLatin1String(name)).constData(), &info) == 0)
                    state += QStringLiteral("%1: inode %2, size %3, modified %4.%5; ").arg(QLatin1String(name)).arg(info.st_ino)
                                 .arg(info.st_size).arg(info.st_mtim.tv_sec).arg(info.st_mtim.tv_nsec);
            }
            return state;
        };
        // The vault key as the Secret Service holds it; the reason is shown if there is none.
        const KeyStore::Lookup key = SecretServiceKeyStore().read();
        QVERIFY2(key.key, qPrintable(key.reason));
        const auto vaultTexts = [&] {
            QStringList texts;
            // Decrypts the vault files directly, without asking the tray.
            for (const HistoryItem &item : VaultFile(dataRoot).load(*key.key))
                texts.append(item.textString());
            return texts;
        };
        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        launchFinished();
        // Makes sure a vault exists, so `before` below is not empty.
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("there is a vault")}).exitCode, 0);

        const QString before = fileState();
        QVERIFY(!before.isEmpty());
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("list")}).exitCode, 0);
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).exitCode, 0);
        // Two list commands later the files are exactly as they were.
        QCOMPARE(fileState(), before);

        // A text no earlier test can have added.
        const QString added = QStringLiteral("on disk when answered %1").arg(QUuid::createUuid().toString());
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), added}).exitCode, 0);
        // Read from the file as soon as the command returns: the answer came after the write.
        QCOMPARE(vaultTexts().value(0), added); // read at once, from the file
        QVERIFY(fileState() != before);

        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
    }

    // The clipboard is watched from the tray's start, before any command is answered: a copy
    // racing the first command to a tray just started is recorded, every time.
    void copyRacingTheFirstCommandIsRecorded()
    {
        // The race is timing-dependent, so it is run four times, each with a fresh tray.
        for (int run = 0; run < 4; ++run) {
            QProcess tray;
            QVERIFY(!startTray(tray, m_program).isEmpty());
            const QString text = QStringLiteral("copied as the first command runs %1").arg(QUuid::createUuid().toString());
            QProcess xclip;
            // The copy is made just before the first command reaches a tray that has just started.
            copyWithXclip(xclip, text);
            QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("list")}).exitCode, 0);
            // The failure message names the run that lost the clip.
            QTRY_VERIFY2_WITH_TIMEOUT(historyTexts().contains(text), qPrintable(QStringLiteral("run %1").arg(run)), 10'000);
            QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
            QVERIFY(tray.waitForFinished(10'000));
            xclip.kill();
            xclip.waitForFinished();
        }
    }

    // While the launch-time unlock dialog is open, a command handed to the tray says after a
    // second what it waits for, and what is copied meanwhile is recorded once the person unlocks.
    void whileTheUnlockDialogIsOpen()
    {
        // Without this setting the launch does not unlock silently, so the unlock dialog opens.
        QSettings(m_home.filePath(QStringLiteral("config/Tesmor/Tesmor.conf")), QSettings::IniFormat)
            .remove(QStringLiteral("tesmor.unlockedBootTime"));
        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());

        QProcess command;
        startHistoryListWaitingForUnlock(command);
        // The list command waits for the unlock rather than answering.
        QCOMPARE(command.state(), QProcess::Running);

        // The person turns to another program and copies there, then comes back to the dialog.
        PasteTarget otherProgram(environment());
        const quint64 otherWindow = otherProgram.window();
        QVERIFY(otherWindow);
        // --sync makes xdotool wait until the other window really is active before the copy.
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                               QString::number(otherWindow)}),
                 0);
        QTRY_VERIFY(otherProgram.isActive());
        const QString copied = QStringLiteral("copied while the dialog is open %1").arg(QUuid::createUuid().toString());
        QProcess xclip;
        copyWithXclip(xclip, copied);
        const auto clipboardText = [] {
            QProcess paste;
            paste.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
            paste.waitForFinished(5'000);
            return QString::fromUtf8(paste.readAllStandardOutput());
        };
        // The copy is on the clipboard before the password is typed, so it happens while the
        // dialog is open.
        QTRY_COMPARE_WITH_TIMEOUT(clipboardText(), copied, 10'000);

        // The password goes into the dialog, the tray's one window.
        typePasswordIntoTheTray(tray);
        QVERIFY(command.waitForFinished(30'000));
        QCOMPARE(command.exitCode(), 0);
        const QByteArray listed = command.readAllStandardOutput();
        QVERIFY2(listed.contains(copied.toUtf8()), listed);
        // What the waiting command listed is the same as a fresh listing after the unlock.
        QCOMPARE(listed, tesmor({QStringLiteral("history"), QStringLiteral("list")}).out);
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        xclip.kill();
        xclip.waitForFinished();
    }

    void relock_data()
    {
        QTest::addColumn<LockCause>("cause");
        QTest::newRow("session locks") << LockCause::sessionLocks;
        QTest::newRow("suspend") << LockCause::suspend;
        QTest::newRow("Lock now in the settings") << LockCause::lockNow;
    }

    // A stand-in for logind on a private system bus: when the session locks, or the machine is
    // about to sleep, or the person presses "Lock now" in the settings, the tray forgets the
    // history; the next `history list` handed to it asks for the password again, and then lists
    // the history as it was.
    void relock()
    {
        QFETCH(LockCause, cause);
        QTemporaryDir busFolder;
        QProcess bus;
        // A private bus daemon serves as the system bus, so the mock below cannot reach the real
        // system one; it prints its address on its first line.
        bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                  QStringLiteral("--address=unix:path=") + busFolder.filePath(QStringLiteral("system"))});
        QVERIFY(bus.waitForReadyRead(10'000));
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QProcessEnvironment systemBus;
        systemBus.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        QProcess logind;
        QProcessEnvironment logindEnvironment = environment();
        logindEnvironment.insert(systemBus);
        logind.setProcessEnvironment(logindEnvironment);
        logind.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // python-dbusmock's logind template, started on that bus.
        logind.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                                                          QStringLiteral("--template"), QStringLiteral("logind")});
        // A named connection, so it can be dropped by name at the end.
        QDBusConnection system = QDBusConnection::connectToBus(address, QStringLiteral("fake system bus"));
        QVERIFY(system.isConnected());
        const QString login1 = QStringLiteral("org.freedesktop.login1");
        QTRY_VERIFY_WITH_TIMEOUT(system.interface()->isServiceRegistered(login1), 10'000);
        // Answers an empty string on success or the error message, so each QCOMPARE with QString()
        // shows why a call failed.
        const auto call = [&](const QString &path, const QString &interface, const QString &method, const QVariantList &arguments) {
            QDBusMessage message = QDBusMessage::createMethodCall(login1, path, interface, method);
            message.setArguments(arguments);
            const QDBusMessage reply = system.call(message);
            return reply.type() == QDBusMessage::ReplyMessage ? QString() : reply.errorMessage();
        };
        const QString mock = QStringLiteral("org.freedesktop.DBus.Mock");
        const QString manager = QStringLiteral("/org/freedesktop/login1");
        QCOMPARE(call(manager, mock, QStringLiteral("AddSeat"), {QStringLiteral("seat0")}), QString());
        // A seat, a user with the test's own uid and a session c1 for that user on that seat.
        QCOMPARE(call(manager, mock, QStringLiteral("AddUser"), {quint32(::getuid()), QStringLiteral("tester"), true}), QString());
        QCOMPARE(call(manager, mock, QStringLiteral("AddSession"),
                      {QStringLiteral("c1"), QStringLiteral("seat0"), quint32(::getuid()), QStringLiteral("tester"), true}),
                 QString());

        QProcess tray;
        // Only the tray is given the private system bus address; its session bus stays the test
        // desktop's.
        const QString item = startTray(tray, m_program, systemBus);
        QVERIFY(!item.isEmpty());
        // The seeding in initTestCase unlocked this boot, so the tray opens the history without
        // asking.
        QVERIFY(historyTexts().contains(QStringLiteral("seed clip"))); // unlocked without a question
        QStringList settingsWindow;
        switch (cause) {
        case LockCause::sessionLocks:
            // Lock on the session object makes it send its lock signal, as a real session does.
            QCOMPARE(call(QStringLiteral("/org/freedesktop/login1/session/c1"), QStringLiteral("org.freedesktop.login1.Session"),
                          QStringLiteral("Lock"), {}),
                     QString());
            break;
        case LockCause::suspend:
            // PrepareForSleep with true is the signal sent just before sleep.
            QCOMPARE(call(manager, mock, QStringLiteral("EmitSignal"),
                          {QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), QStringLiteral("b"),
                           QVariantList{true}}),
                     QString());
            break;
        case LockCause::lockNow:
            click(item, QStringLiteral("Settings\u2026"));
            QTRY_VERIFY_WITH_TIMEOUT(!(settingsWindow = visibleWindows(tray.processId())).isEmpty(), 30'000);
            // The Security page, then its button, as the keyboard reaches them.
            for (const QStringList &keys : {QStringList{QStringLiteral("windowactivate"), QStringLiteral("--sync"), settingsWindow.first()},
                                            QStringList{QStringLiteral("key"), QStringLiteral("alt+s")},
                                            QStringList{QStringLiteral("key"), QStringLiteral("alt+n")}})
                QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), keys), 0);
            break;
        }
        // Whatever the cause, the status line must turn to Locked.
        QTRY_COMPARE_WITH_TIMEOUT(menu(item).value(7).label, QStringLiteral("Locked"), 10'000);
        if (!settingsWindow.isEmpty()) {
            // Closed, so that the unlock dialog is the tray's one window.
            QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("alt+F4")}), 0);
            QTRY_VERIFY_WITH_TIMEOUT(visibleWindows(tray.processId()).isEmpty(), 10'000);
        }

        QProcess command;
        // The locked tray asks for the password again when the next command comes.
        startHistoryListWaitingForUnlock(command);
        typePasswordIntoTheTray(tray);
        QVERIFY(command.waitForFinished(30'000));
        QCOMPARE(command.exitCode(), 0);
        QVERIFY(command.readAllStandardOutput().contains("seed clip"));

        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        // The handle is dropped before the connection is closed by name.
        system = QDBusConnection(QString());
        QDBusConnection::disconnectFromBus(QStringLiteral("fake system bus"));
        // The mock ends first, then the bus it runs on.
        for (QProcess *server : {&logind, &bus}) {
            server->terminate();
            server->waitForFinished(5'000);
        }
    }

    // A full history, a hundred texts of a million characters, is listed whole through the
    // running tray (last here: it replaces the history the tests above left).
    void wholeHistoryListedThroughTheTray()
    {
        using namespace tesmor;
        const KeyStore::Lookup key = SecretServiceKeyStore().read();
        QVERIFY2(key.key, qPrintable(key.reason));
        QList<HistoryItem> items;
        // One record per entry of the default limit, the full history.
        for (int i = 0; i < HistoryRetention::defaultLimit; ++i) {
            HistoryItem item;
            item.id = QUuid::createUuid();
            // Each record one second older than the one before, so item 0 is the newest and the
            // list order matches the array's.
            item.createdAt = QDateTime::currentDateTimeUtc().addSecs(-i);
            // The number, a space and 999,990 letters cycling a to z with i: item 0 is "0 " and
            // 999,990 a's, 999,992 characters.
            item.text = QString::number(i) + QLatin1Char(' ') + QString(999'990, QLatin1Char(char('a' + i % 26)));
            item.byteSize = item.text->size();
            item.contentHash = contentHash(item.text->utf8());
            items.append(item);
        }
        QFile vault(m_home.filePath(QStringLiteral("data/Tesmor/vault.enc")));
        QVERIFY(vault.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The sealed payload replaces the vault file, with none of the tray's help.
        vault.write(AESGCMBox::seal(VaultPayload::encode(items), *key.key));
        vault.close();

        QProcess tray;
        QVERIFY(!startTray(tray, m_program).isEmpty());
        // The listing goes through the running tray, whole.
        const CommandRun listed = tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")});
        QVERIFY2(listed.exitCode == 0, listed.err);
        const QJsonArray array = QJsonDocument::fromJson(listed.out).array();
        QCOMPARE(array.size(), items.size());
        for (qsizetype i = 0; i < items.size(); ++i)
            QVERIFY2(array[i].toObject().value(QLatin1String("text")).toString() == items[i].text, qPrintable(QString::number(i)));
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        // A longer wait than elsewhere, since the tray writes this large history as it quits.
        QVERIFY(tray.waitForFinished(30'000));
    }
};

// The test itself has no window; the event loop serves the bus calls and the processes.
QTEST_GUILESS_MAIN(TestTrayApp)
#include "tst_trayapp.moc"
