// The X11 services on a real X server (Xvfb with openbox): global hot keys sent with xdotool, the
// active window and its application, and clips that other programs (xclip, a helper) make,
// recorded by the clipboard monitor into a history; the primary selection; the clipboard a Qt or
// GTK program hands over as it quits.
#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "history/UnlockGate.h"
#include "platform/x11/QtClipboard.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "platform/xdg/XdgDesktopEntries.h"
#include "support/FakeDesktop.h"
#include "support/FakeMachine.h"
#include "support/FakePlatform.h"
#include "support/TestImages.h"
#include "support/Peers.h"
#include "support/ProcessMemory.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <ctime>
#include <sys/time.h>

using namespace tesmor;

namespace {

constexpr int sentinelId = 9;

// Collects hot-key presses; `pressed` lets a test wait for one.
class PressRecorder : public QObject {
    Q_OBJECT

public:
    QList<int> ids;
    std::function<void(int)> callback()
    {
        return [this](int id) {
            ids.append(id);
            Q_EMIT pressed();
        };
    }

Q_SIGNALS:
    void pressed();
};

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

// What xclip pastes, while this process's event loop runs: the owner may be this process.
QByteArray pasteWithXclip()
{
    QProcess paste;
    QSignalSpy finished(&paste, &QProcess::finished);
    paste.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-o")});
    if (!finished.wait(10'000))
        paste.kill();
    paste.waitForFinished();
    return paste.readAllStandardOutput();
}


} // namespace

class TestX11Desktop : public QObject {
    Q_OBJECT

    std::optional<X11Display> m_display;
    QTemporaryDir m_dir;
    QList<QProcess *> m_programs; // ended at cleanup

    // A program of the helper's that owns a window; answers its window id once it is shown.
    quint64 startHelperWindow(const QString &title)
    {
        auto *helper = new QProcess(this);
        m_programs.append(helper);
        helper->start(QStringLiteral(TESMOR_X11_HELPER), {QStringLiteral("window"), title});
        if (!helper->waitForReadyRead(10'000))
            return 0;
        return helper->readLine().trimmed().split(' ').value(1).toULongLong();
    }

    // A program that owns the clipboard with `bytes` as `type` until another owner takes over.
    void copyWithXclip(const QString &type, const QByteArray &bytes)
    {
        const QString file = m_dir.filePath(QStringLiteral("clip-%1").arg(m_programs.size()));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();
        copyFileWithXclip(type, file);
    }

    // xclip owning the clipboard with the contents of `file` as `type`, once Qt has seen it
    // (the change an earlier owner's exit makes may come first).
    void copyFileWithXclip(const QString &type, const QString &file)
    {
        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
        auto *xclip = new QProcess(this);
        m_programs.append(xclip);
        xclip->start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-quiet"),
                                               QStringLiteral("-t"), type, QStringLiteral("-i"), file});
        QVERIFY(xclip->waitForStarted());
        const auto offered = [&type] {
            const QMimeData *data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat(type);
        };
        while (changed.isEmpty() || !offered())
            QVERIFY(changed.wait(30'000));
    }

    // Presses `keys` with xdotool, then the sentinel; answers the ids delivered up to the sentinel.
    QList<int> pressThenSentinel(PressRecorder &recorder, const QString &keys)
    {
        recorder.ids.clear();
        QSignalSpy pressed(&recorder, &PressRecorder::pressed);
        if (!keys.isEmpty() && !run(QStringLiteral("xdotool"), QStringList{QStringLiteral("key")} + keys.split(u' ')))
            return {-1};
        if (!run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+shift+9")}))
            return {-1};
        while (!recorder.ids.contains(sentinelId)) {
            if (!pressed.wait(10'000))
                return {-2};
        }
        recorder.ids.removeAll(sentinelId);
        return recorder.ids;
    }

    QList<GlobalHotkeys::Binding> bindingsWithSentinel(QList<GlobalHotkeys::Binding> bindings)
    {
        bindings.append({sentinelId, Qt::META | Qt::SHIFT | Qt::Key_9, {}, {}});
        return bindings;
    }

    const QList<GlobalHotkeys::Binding> tesmorKeys{{1, Qt::META | Qt::SHIFT | Qt::Key_C, {}, {}},
                                                   {2, Qt::META | Qt::SHIFT | Qt::Key_2, {}, {}},
                                                   {3, Qt::META | Qt::SHIFT | Qt::Key_F, {}, {}}};

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("DISPLAY", display);
        m_display = X11Display::ofApplication();
        QVERIFY(m_display);
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_DATA_DIRS", m_dir.filePath(QStringLiteral("system")).toUtf8());
    }

    void cleanup()
    {
        for (QProcess *program : std::as_const(m_programs)) {
            program->kill();
            program->waitForFinished();
            delete program;
        }
        m_programs.clear();
    }

    void eachHotKeyCallsItsIdOnce_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QList<int>>("ids");
        QTest::newRow("Super+Shift+C") << QStringLiteral("super+shift+c") << QList<int>{1};
        QTest::newRow("Super+Shift+2") << QStringLiteral("super+shift+2") << QList<int>{2};
        QTest::newRow("Super+Shift+F") << QStringLiteral("super+shift+f") << QList<int>{3};
        QTest::newRow("Caps Lock does not matter") << QStringLiteral("Caps_Lock super+shift+c Caps_Lock") << QList<int>{1};
        QTest::newRow("Num Lock does not matter") << QStringLiteral("Num_Lock super+shift+f Num_Lock") << QList<int>{3};
        QTest::newRow("without Shift") << QStringLiteral("super+c") << QList<int>{};
    }

    void eachHotKeyCallsItsIdOnce()
    {
        QFETCH(QString, keys);
        QFETCH(QList<int>, ids);
        X11GlobalHotkeys hotkeys(*m_display);
        PressRecorder recorder;
        QCOMPARE(hotkeys.grab(bindingsWithSentinel(tesmorKeys), recorder.callback()), QList<int>());
        QCOMPARE(pressThenSentinel(recorder, keys), ids);
    }

    void grabbingTwiceReleasingAndHeldKeys()
    {
        X11GlobalHotkeys hotkeys(*m_display);
        PressRecorder recorder;
        hotkeys.grab(bindingsWithSentinel(tesmorKeys), recorder.callback());
        hotkeys.grab(bindingsWithSentinel(tesmorKeys), recorder.callback());
        QCOMPARE(pressThenSentinel(recorder, QStringLiteral("super+shift+c")), QList<int>{1});

        hotkeys.release();
        hotkeys.grab(bindingsWithSentinel({}), recorder.callback()); // only the sentinel is left
        QCOMPARE(pressThenSentinel(recorder, QStringLiteral("super+shift+c super+shift+2")), QList<int>());

        // Another program holds Super+Shift+F: that key is refused, the others work.
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(other));
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
        xcb_keycode_t fKey = 0;
        {
            QProcess keycode;
            keycode.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("xmodmap -pke | awk '$4 == \"f\" {print $2; exit}'")});
            QVERIFY(keycode.waitForFinished());
            fKey = xcb_keycode_t(keycode.readAll().trimmed().toInt());
        }
        QVERIFY(fKey);
        xcb_generic_error_t *error = xcb_request_check(
            other, xcb_grab_key_checked(other, 1, screen->root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT, fKey, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);
        QCOMPARE(hotkeys.grab(bindingsWithSentinel(tesmorKeys), recorder.callback()), QList<int>{3});
        QCOMPARE(pressThenSentinel(recorder, QStringLiteral("super+shift+2")), QList<int>{2});
        xcb_disconnect(other);
    }

    void activeWindowAndItsApplication()
    {
        const QString apps = m_dir.filePath(QStringLiteral("data/applications"));
        QDir().mkpath(apps);
        XdgDesktopEntries entries;
        X11ActiveWindow active(*m_display, entries);

        // Known by its program.
        QFile entry(apps + QStringLiteral("/org.example.Helper.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Helper Tool\nExec=" TESMOR_X11_HELPER " window\n");
        entry.close();
        const quint64 first = startHelperWindow(QStringLiteral("first"));
        QVERIFY(first);
        QTRY_COMPARE(active.front().value_or(FrontWindow()).windowId, first);
        QCOMPARE(active.front()->appId, QStringLiteral("org.example.Helper.desktop"));
        QCOMPARE(active.front()->appName, QStringLiteral("Helper Tool"));

        // Known by its window class.
        QVERIFY(entry.open(QIODevice::WriteOnly | QIODevice::Truncate));
        entry.write("[Desktop Entry]\nType=Application\nName=Helper by class\nExec=/nonexistent\nStartupWMClass=x11_helper\n");
        entry.close();
        const timeval later[2] = {{std::time(nullptr) + 5, 0}, {std::time(nullptr) + 5, 0}};
        QCOMPARE(::utimes(QFile::encodeName(apps).constData(), later), 0);
        const quint64 second = startHelperWindow(QStringLiteral("second"));
        QTRY_COMPARE(active.front().value_or(FrontWindow()).windowId, second);
        QCOMPARE(active.front()->appName, QStringLiteral("Helper by class"));

        // Unknown: the window class.
        QVERIFY(entry.remove());
        const timeval evenLater[2] = {{std::time(nullptr) + 10, 0}, {std::time(nullptr) + 10, 0}};
        QCOMPARE(::utimes(QFile::encodeName(apps).constData(), evenLater), 0);
        QCOMPARE(active.front()->appId, QStringLiteral("x11_helper"));
        QCOMPARE(active.front()->appName, QStringLiteral("x11_helper"));

        // Handing the keyboard back to a window.
        QVERIFY(active.activate(first));
        QTRY_COMPARE(active.front().value_or(FrontWindow()).windowId, first);

        // A window of this process is Tesmor's own.
        QWidget own;
        own.show();
        QVERIFY(QTest::qWaitForWindowExposed(&own));
        QVERIFY(active.activate(own.winId()));
        QTRY_COMPARE(active.front().value_or(FrontWindow()).windowId, quint64(own.winId()));
        QCOMPARE(active.front()->appId, QString::fromLatin1(ownDesktopId));
    }

    void clipsOfOtherProgramsAreRecorded()
    {
        FakeKeyStore keys;
        keys.stored = VaultKey::generate();
        FakePresenceCheck presence;
        presence.results = {{PresenceCheck::Result::Outcome::verified, {}}};
        FakeBootClock boot;
        QThreadPool worker;
        QSettings settings(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        HistoryStore store(m_dir.filePath(QStringLiteral("Tesmor")), new UnlockGate(keys, presence, boot, settings, &worker));
        QCoro::waitFor(store.unlockOnLaunch());
        XdgDesktopEntries entries;
        X11ActiveWindow active(*m_display, entries);
        QtClipboard clipboard;
        ClipboardMonitor monitor(store, clipboard, active);
        monitor.start();

        const quint64 helper = startHelperWindow(QStringLiteral("source"));
        QTRY_COMPARE(active.front().value_or(FrontWindow()).windowId, helper);

        struct Clip {
            QString type;
            QByteArray bytes;
            ClipKind kind;
            QString text;
            qint64 width;
        };
        const QList<Clip> clips{
            {QStringLiteral("text/plain"), "copied by xclip", ClipKind::text, QStringLiteral("copied by xclip"), 0},
            {QStringLiteral("image/png"), encodedTestImage("PNG", 12, 8), ClipKind::image, {}, 12},
            {QStringLiteral("image/bmp"), encodedTestImage("BMP", 5, 6), ClipKind::image, {}, 5},
            {QStringLiteral("text/uri-list"), "file:///tmp/two%20words.txt\r\n", ClipKind::text,
             QStringLiteral("file:///tmp/two%20words.txt"), 0},
        };
        for (const Clip &clip : clips) {
            copyWithXclip(clip.type, clip.bytes);
            monitor.tick();
            QVERIFY2(!store.items().isEmpty(), qPrintable(clip.type));
            const HistoryItem &item = store.items().first();
            QCOMPARE(item.kind, clip.kind);
            QCOMPARE(item.bundleId, std::optional(QStringLiteral("x11_helper")));
            if (clip.kind == ClipKind::text)
                QCOMPARE(item.textString(), clip.text);
            else
                QCOMPARE(item.imageWidth.value_or(0), clip.width);
        }
        QCOMPARE(store.items().size(), 4);

        copyWithXclip(QStringLiteral("text/plain"), "copied by xclip"); // again: moves to the front
        monitor.tick();
        QCOMPARE(store.items().size(), 4);
        QCOMPARE(store.items().first().text, std::optional(QStringLiteral("copied by xclip")));

        // Tesmor's own write, with the suppression marks set right after it.
        const quint64 before = clipboard.changeCount();
        auto *own = new QMimeData;
        own->setText(QStringLiteral("written by Tesmor"));
        clipboard.write(own);
        QCOMPARE(clipboard.changeCount(), before + 1); // counted at once
        monitor.setLastChangeCount(clipboard.changeCount());
        monitor.setSuppressUntilCount(clipboard.changeCount());
        monitor.tick();

        // A password manager's secret.
        QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::changed);
        auto *secret = new QProcess(this);
        m_programs.append(secret);
        secret->start(QStringLiteral(TESMOR_X11_HELPER), {QStringLiteral("copy-secret"), QStringLiteral("hunter2")});
        QVERIFY(changed.wait(10'000));
        QVERIFY(QGuiApplication::clipboard()->text() == QStringLiteral("hunter2"));
        monitor.tick();

        // A copy while one of Tesmor's windows is in front.
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(active.activate(window.winId()));
        QTRY_COMPARE(active.front().value_or(FrontWindow()).appId, QString::fromLatin1(ownDesktopId));
        copyWithXclip(QStringLiteral("text/plain"), "copied while Tesmor is in front");
        monitor.tick();

        QCOMPARE(store.items().size(), 4);
        QCOMPARE(store.items().first().text, std::optional(QStringLiteral("copied by xclip")));
    }

    // Another program's clip is read up to the history's limit and a byte: a larger one reads as
    // nothing, and the memory it would take is never taken (an incremental transfer for 200 MiB).
    void clipsOverTheLimitAreNotRead_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("read");
        const qint64 textLimit = ClipboardMonitor::maxTextBytes;
        QTest::newRow("text at the limit") << QStringLiteral("text/plain") << textLimit << true;
        QTest::newRow("text a byte over") << QStringLiteral("text/plain") << textLimit + 1 << false;
        QTest::newRow("200 MiB of text") << QStringLiteral("text/plain") << qint64(200) * 1024 * 1024 << false;
        QTest::newRow("200 MiB offered as an image") << QStringLiteral("image/png") << qint64(200) * 1024 * 1024 << false;
    }

    void clipsOverTheLimitAreNotRead()
    {
        QFETCH(QString, type);
        QFETCH(qint64, size);
        QFETCH(bool, read);
        const QString file = m_dir.filePath(QStringLiteral("large-clip"));
        QVERIFY(ProcessMemory::writeFilled(file, size, 'x'));
        QtClipboard clipboard;
        clipboard.setReadLimits(ClipboardMonitor::maxTextBytes, HistoryStore::maxImageBytes);
        copyFileWithXclip(type, file);
        QFile::remove(file);

        QVERIFY(ProcessMemory::resetPeak());
        const qint64 before = ProcessMemory::kib("VmRSS");
        const QMimeData *contents = clipboard.contents();
        QVERIFY(contents);
        QVERIFY(contents->hasFormat(type));
        QCOMPARE(contents->data(type).size(), read ? size : 0);
        const qint64 grown = ProcessMemory::kib("VmHWM") - before;
        // What the type may take, once kept and once in the parts it came in (which the address
        // sanitizer holds on to a while after they are freed), and some room: far below 200 MiB.
        const qint64 limit = type.startsWith(QLatin1String("image/")) ? HistoryStore::maxImageBytes : ClipboardMonitor::maxTextBytes;
        QVERIFY2(grown < 2 * limit / 1024 + 16 * 1024, qPrintable(QStringLiteral("%1 KiB more at the peak").arg(grown)));
    }

    // With the setting on, the text another program selects is recorded once the selection rests:
    // the steps of a drag before it are never read. Tesmor's own selection is not recorded.
    void primarySelectionIsRecordedOnceItRests()
    {
        FakeMachine machine;
        machine.settings.setValue(ClipboardMonitor::recordPrimarySelectionKey, true);
        const std::unique_ptr<HistoryStore> store = machine.unlockedStore();
        FakeActiveWindow front;
        QtClipboard clipboard;
        ClipboardMonitor monitor(*store, clipboard, front);
        monitor.setSettings(&machine.settings);
        monitor.start();
        QSignalSpy recorded(store.get(), &HistoryStore::itemsChanged);

        // The steps are taken while this process waits for the helper without its event loop,
        // so that they reach Tesmor together, as a quick drag's do.
        QProcess drag;
        drag.start(QStringLiteral(TESMOR_X11_HELPER), {QStringLiteral("select"), QStringLiteral("s"), QStringLiteral("sel"),
                                                       QStringLiteral("selected text")});
        QVERIFY(drag.waitForReadyRead(10'000));
        QCOMPARE(drag.readLine().trimmed(), QByteArray("SELECTED"));
        QVERIFY(recorded.wait(10'000));
        QCOMPARE(store->items().size(), 1);
        QCOMPARE(store->items().first().text, std::optional(QStringLiteral("selected text")));
        QByteArray reads;
        QTRY_VERIFY((reads += drag.readAll()).contains(" selected text\n"));
        QVERIFY2(!reads.contains(" s\n") && !reads.contains(" sel\n"), reads.constData());

        auto *own = new QMimeData;
        own->setText(QStringLiteral("Tesmor's own selection"));
        clipboard.writeSelection(own);
        QProcess later;
        later.start(QStringLiteral(TESMOR_X11_HELPER), {QStringLiteral("select"), QStringLiteral("selected later")});
        QVERIFY(recorded.wait(10'000));
        QCOMPARE(store->items().size(), 2);
        QCOMPARE(store->items().first().text, std::optional(QStringLiteral("selected later")));
        for (QProcess *helper : {&drag, &later}) {
            helper->kill();
            helper->waitForFinished();
        }
    }

    // A program that quits while it owns the clipboard hands it to Tesmor, which goes on offering
    // it (no monitor runs here: nothing recorded is served instead). Not a secret, and nothing is
    // read while the read gate says no (an ignored application in front).
    void clipboardHandedOverAtQuit_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("gateOpen");
        QTest::addColumn<bool>("kept");
        QTest::newRow("Qt program") << QStringLiteral("qt") << true << true;
        QTest::newRow("GTK 3 program") << QStringLiteral("gtk") << true << true;
        QTest::newRow("a password manager's secret") << QStringLiteral("secret") << true << false;
        QTest::newRow("refused by the read gate") << QStringLiteral("qt") << false << false;
    }

    void clipboardHandedOverAtQuit()
    {
        QFETCH(QString, program);
        QFETCH(bool, gateOpen);
        QFETCH(bool, kept);

        QtClipboard clipboard;
        clipboard.setReadGate([gateOpen] { return gateOpen; });
        QVERIFY(clipboard.manageHandOvers());
        const QString text = QStringLiteral("handed over by ") + program;
        const quint64 before = clipboard.changeCount();
        QProcess owner;
        if (program == QLatin1String("gtk")) {
            owner.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TESMOR_PLATFORM_TESTS "/gtk3_copy.py"), text});
        } else if (program == QLatin1String("secret")) {
            owner.start(QStringLiteral(TESMOR_X11_HELPER), {QStringLiteral("copy-secret"), text});
        } else {
            owner.start(QStringLiteral(TESMOR_X11_HELPER), {QStringLiteral("copy-counting"), QStringLiteral("handover"), text});
            QVERIFY(owner.waitForReadyRead(10'000));
            QVERIFY(owner.readLine().startsWith("READY "));
            owner.write("copy\n");
        }
        QVERIFY(owner.waitForReadyRead(10'000));
        QVERIFY(owner.readLine().startsWith(program == QLatin1String("secret") ? "READY" : "COPIED"));
        QTRY_VERIFY(clipboard.changeCount() > before);
        const quint64 owned = clipboard.changeCount();

        // It quits, while this event loop runs to answer it.
        QSignalSpy finished(&owner, &QProcess::finished);
        owner.closeWriteChannel();
        QVERIFY(finished.wait(20'000));
        const QByteArray said = owner.readAllStandardOutput();
        QCOMPARE(QString::fromUtf8(pasteWithXclip()), kept ? text : QString());
        if (kept)
            QCOMPARE(clipboard.changeCount(), owned); // the same clip, only its owner changed
        if (!gateOpen)
            QVERIFY2(!said.contains("READ"), said.constData());
        if (program == QLatin1String("qt") && kept)
            QVERIFY2(said.contains("READ text/plain"), said.constData());
    }
};

QTEST_MAIN(TestX11Desktop)
#include "tst_x11desktop.moc"
