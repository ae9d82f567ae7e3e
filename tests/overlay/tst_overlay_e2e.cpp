// End to end on the test desktop (Xvfb + openbox): a text field of another program has the
// keyboard; Super+Shift+C opens the overlay over it; typing filters; Enter, Ctrl+3 or a click
// pastes the chosen clip into that field through the real clipboard, window manager and XTest;
// xterm and rxvt-unicode get it through the primary selection.
#include "UnlockedHistory.h"
#include "history/ClipboardMonitor.h"
#include "history/PasteService.h"
#include "overlay/OverlayController.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayViewModel.h"
#include "platform/x11/QtClipboard.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "platform/x11/X11KeySender.h"
#include "platform/xdg/XdgAppDirectory.h"
#include "platform/xdg/XdgDesktopEntries.h"
#include "support/PasteTarget.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

// Tesmor's overlay over the real desktop services, as the application builds it.
struct RealOverlay {
    UnlockedHistory history;
    QtClipboard clipboard;
    XdgDesktopEntries entries;
    X11ActiveWindow activeWindow;
    X11KeySender keys;
    X11DesktopPinning pinning;
    XdgAppDirectory apps;
    ClipboardMonitor monitor{*history.store, clipboard, activeWindow};
    PasteService paste{clipboard, [this] { return &monitor; }, activeWindow, keys, apps};
    OverlayController overlay{*history.store, paste, activeWindow, pinning, apps};

    explicit RealOverlay(X11Display display) : activeWindow(display, entries), keys(display), pinning(display) {}

    quint64 frontWindow() const { return activeWindow.front().value_or(FrontWindow{}).windowId; }
};

void xdotool(const QStringList &arguments)
{
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

} // namespace

class TestOverlayEndToEnd : public QObject {
    Q_OBJECT

    std::optional<X11Display> m_display;

private Q_SLOTS:
    void initTestCase()
    {
        m_display = X11Display::ofApplication();
        if (!m_display)
            QSKIP("needs the X11 test desktop");
        QVERIFY(X11KeySender(*m_display).canSend());
    }

    void pasteIntoThePreviousWindow_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter") << QStringLiteral("enter");
        QTest::newRow("Ctrl+3") << QStringLiteral("ctrl+3");
        QTest::newRow("click") << QStringLiteral("click");
    }

    void pasteIntoThePreviousWindow()
    {
        QFETCH(QString, how);
        RealOverlay real(*m_display);
        UnlockedHistory &history = real.history;
        OverlayController &overlay = real.overlay;
        history.addTexts({"needle in a haystack", "first clip", "second clip", "needle two", "third clip"});
        X11GlobalHotkeys hotkeys(*m_display);
        QCOMPARE(hotkeys.grab({{1, Qt::META | Qt::SHIFT | Qt::Key_C, {}, {}}}, [&](int) { overlay.show(); }), QList<int>{});
        real.monitor.start();

        PasteTarget target;
        const quint64 targetWindow = target.window();
        QVERIFY(targetWindow);
        QTRY_COMPARE_WITH_TIMEOUT(real.frontWindow(), targetWindow, 10'000);

        xdotool({"key", "super+shift+c"});
        QTRY_VERIFY(overlay.isVisible());
        QTRY_VERIFY(overlay.view().searchField()->hasFocus());
        // The window manager names the active window after Qt has given the field its focus.
        QTRY_COMPARE_WITH_TIMEOUT(real.frontWindow(), quint64(overlay.panel().winId()), 10'000);

        QString expected;
        if (how == QLatin1String("enter")) {
            xdotool({"type", "--delay", "20", "needle"});
            QTRY_COMPARE(overlay.model().filtered().size(), 2);
            expected = QStringLiteral("needle two");
            xdotool({"key", "Return"});
        } else if (how == QLatin1String("ctrl+3")) {
            expected = QStringLiteral("second clip");
            xdotool({"key", "ctrl+3"});
        } else {
            expected = QStringLiteral("first clip");
            QListView *list = overlay.view().list();
            const QPoint row = list->viewport()->mapToGlobal(list->visualRect(list->model()->index(3, 0)).center());
            xdotool({"mousemove", QString::number(row.x()), QString::number(row.y()), "click", "1"});
        }

        QTRY_VERIFY(!overlay.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(target.text(), expected, 10'000);
        QCOMPARE(real.frontWindow(), targetWindow);
        QCOMPARE(history.item(0).textString(), expected); // moved to the front
        QCOMPARE(history.store->items().size(), 5);
        real.monitor.tick();
        QCOMPARE(history.store->items().size(), 5); // the monitor recorded nothing new
        hotkeys.release();
    }

    // Terminals that do not bind Ctrl+Shift+V get the clip too: on the primary selection, pasted
    // with Shift+Insert. The shell in the terminal writes what it receives to a file.
    void pasteIntoATerminal_data()
    {
        QTest::addColumn<QString>("terminal");
        QTest::newRow("xterm") << QStringLiteral("xterm");
        QTest::newRow("rxvt-unicode") << QStringLiteral("urxvt");
    }

    void pasteIntoATerminal()
    {
        QFETCH(QString, terminal);
        RealOverlay real(*m_display);
        const QString clip = QStringLiteral("echo 'from the history'");
        real.history.addTexts({QStringLiteral("another clip"), clip});
        real.monitor.start();

        QTemporaryDir folder;
        const QString received = folder.filePath(QStringLiteral("received"));
        QProcess shell;
        shell.start(terminal, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"),
                               QStringLiteral("stty raw -echo; head -c %1 > '%2'").arg(clip.size()).arg(received)});
        QVERIFY(shell.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(real.activeWindow.front() && real.paste.isTerminalEmulator(real.activeWindow.front()->appId), 10'000);

        real.overlay.show();
        QTRY_VERIFY(real.overlay.view().searchField()->hasFocus());
        xdotool({"key", "Return"}); // the first row: the newest clip
        // head ends once it has the whole clip; meanwhile the event loop serves the selection.
        QTRY_COMPARE_WITH_TIMEOUT(shell.state(), QProcess::NotRunning, 10'000);
        QFile file(received);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), clip);
        QCOMPARE(real.history.store->items().size(), 2);
    }

    // The panel asks to be on every desktop, and Escape gives the keyboard back.
    void escapeGivesTheKeyboardBack()
    {
        RealOverlay real(*m_display);
        OverlayController &overlay = real.overlay;
        PasteTarget target;
        const quint64 targetWindow = target.window();
        QVERIFY(targetWindow);
        QTRY_COMPARE_WITH_TIMEOUT(real.frontWindow(), targetWindow, 10'000);
        overlay.show();
        QTRY_COMPARE(real.frontWindow(), quint64(overlay.panel().winId()));
        QCOMPARE(xprop(overlay.panel().winId(), "_NET_WM_DESKTOP"), QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
        xdotool({"key", "Escape"});
        QTRY_VERIFY(!overlay.isVisible());
        QTRY_COMPARE(real.frontWindow(), targetWindow);
    }

private:
    static QString xprop(quint64 window, const char *property)
    {
        return run(QStringLiteral("xprop"), {"-id", QString::number(window), QLatin1String(property)});
    }
    static QString run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }
};

QTEST_MAIN(TestOverlayEndToEnd)
#include "tst_overlay_e2e.moc"
