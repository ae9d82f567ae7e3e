// "Tesmor — Settings" on the test desktop, used with the keyboard and the mouse of xdotool: each
// page writes its keys to the settings file, a hot key is recorded by pressing it and grabbed at
// once, and refused values are shown with their reason and never written.
#include "app/HotkeyManager.h"
#include "app/LoginItem.h"
#include "app/SettingsModel.h"
#include "app/SettingsWindow.h"
#include "history/ClipboardMonitor.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "support/FakeDesktop.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

class TestSettingsWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    FakeAutostart m_autostart;
    // A real X11 grabber rather than a fake, so the keys that xdotool sends reach Tesmor through
    // the X server.
    std::unique_ptr<X11GlobalHotkeys> m_keys;
    std::unique_ptr<LoginItem> m_login;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<SettingsModel> m_model;
    std::unique_ptr<SettingsWindow> m_window;

    // Runs xdotool and fails the test when it does not finish within 10 seconds or exits non-zero.
    static void xdotool(const QStringList &arguments)
    {
        QProcess run;
        run.start(QStringLiteral("xdotool"), arguments);
        QVERIFY(run.waitForFinished(10'000));
        QCOMPARE(run.exitCode(), 0);
    }

    // Finds a control by its accessible name; returns null when none matches, and the first match
    // found when several do.
    template<typename Widget>
    Widget *control(const QString &name) const
    {
        for (Widget *widget : m_window->findChildren<Widget *>()) {
            if (widget->accessibleName() == name)
                return widget;
        }
        return nullptr;
    }

    // A click in the middle of `widget`, like a person's.
    static void click(QWidget *widget)
    {
        QVERIFY(widget);
        QTRY_VERIFY(widget->isVisible());
        QCoreApplication::processEvents(); // a pending layout may still move it
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        // Checks that nothing covers the widget's centre before clicking, so a click meant for it
        // cannot land elsewhere; the message names whatever is there.
        QWidget *under = QApplication::widgetAt(centre);
        QVERIFY2(under == widget || widget->isAncestorOf(under),
                 qPrintable(QStringLiteral("under the pointer: %1 %2").arg(under ? under->metaObject()->className() : "nothing", under ? under->accessibleName() : QString())));
        xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                 QStringLiteral("1")});
        // The click counts once focus is on the widget or inside it, as with the line edit inside
        // a spin box.
        const auto focused = [widget] { return widget->hasFocus() || widget->isAncestorOf(QApplication::focusWidget()); };
        QTRY_VERIFY2(focused(), qPrintable(QStringLiteral("clicked %4; focus: %1 %2, active window: %3")
                                               .arg(QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none")
                                               .arg(QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName() : QString())
                                               .arg(QApplication::activeWindow() ? QApplication::activeWindow()->windowTitle() : QStringLiteral("none"))
                                               .arg(widget->accessibleName())));
    }

    // A page chosen with Alt and its underlined letter, as the keyboard does.
    void page(const QString &altKey, const QString &title) const
    {
        // Alt with the tab's underlined letter; the & that marks that letter in the tab text is
        // removed before the title is compared.
        keys(QStringLiteral("alt+") + altKey);
        QTabWidget *tabs = m_window->findChild<QTabWidget *>();
        QTRY_COMPARE(tabs->tabText(tabs->currentIndex()).remove(QLatin1Char('&')), title);
    }

    // Sends key chords 40 ms apart, while type enters text one character at a time, 20 ms apart.
    static void keys(const QString &keys) { xdotool({QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), keys}); }
    static void type(const QString &text) { xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}); }

    QVariant onDisk(const QString &key) const { return QSettings(m_settings->fileName(), QSettings::IniFormat).value(key); }
    // The text of the visible Problem label, or empty when that label is hidden or absent.
    QString shownRefusal() const
    {
        QLabel *problem = control<QLabel>(QStringLiteral("Problem"));
        return problem && problem->isVisible() ? problem->text() : QString();
    }

private Q_SLOTS:
    void init()
    {
        // Removing the file first gives every test the default values.
        QFile::remove(m_dir.filePath(QStringLiteral("Tesmor.conf")));
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("Tesmor.conf")), QSettings::IniFormat);
        // The global hot keys need the application's X11 display; without one the test stops here.
        const std::optional<X11Display> display = X11Display::ofApplication();
        QVERIFY(display);
        m_keys = std::make_unique<X11GlobalHotkeys>(*display);
        m_login = std::make_unique<LoginItem>(m_autostart, *m_settings);
        m_hotkeys = std::make_unique<HotkeyManager>(*m_keys, m_settings.get());
        m_hotkeys->registerHotkeys();
        m_model = std::make_unique<SettingsModel>(*m_settings, *m_login, *m_hotkeys);
        m_window = std::make_unique<SettingsWindow>(*m_model);
        m_window->present();
        // Waits until the window is active, so the keys that xdotool sends go to it.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanup()
    {
        // Destroyed in the reverse order of construction, window first, since each object refers
        // to the one built before it.
        m_window.reset();
        m_model.reset();
        m_hotkeys.reset();
        m_keys.reset();
    }

    void titleAndNamedControls()
    {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Tesmor \u2014 Settings"));
        // Every control a person can reach says what it is; the parts inside a spin box, a combo
        // box or a key field, and the tab bar's scroll arrows, belong to their owner.
        for (QWidget *widget : m_window->findChildren<QWidget *>()) {
            const bool isControl = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                                   || qobject_cast<QAbstractSpinBox *>(widget) || qobject_cast<QComboBox *>(widget)
                                   || qobject_cast<QKeySequenceEdit *>(widget) || qobject_cast<QListWidget *>(widget);
            QWidget *parent = widget->parentWidget();
            // A control whose parent is a spin box, combo box, key field or tab bar is part of
            // that owner and needs no name of its own.
            const bool part = qobject_cast<QAbstractSpinBox *>(parent) || qobject_cast<QComboBox *>(parent)
                              || qobject_cast<QKeySequenceEdit *>(parent) || qobject_cast<QTabBar *>(parent);
            if (isControl && !part)
                QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
        }
    }

    // Recorded by pressing it, written, and grabbed at once: the next press is Tesmor's. Keys that
    // another of Tesmor's actions has are refused and shown.
    void hotkeyRecordedAndGrabbed()
    {
        int presses = 0;
        m_hotkeys->onClipboard = [&presses] { ++presses; };
        // Clicking the field starts recording, and the chord pressed next becomes the clipboard
        // hot key.
        click(control<QKeySequenceEdit>(QStringLiteral("Clipboard history hot key")));
        keys(QStringLiteral("ctrl+alt+k"));
        // The field ends its recording a moment after the last key.
        QTRY_COMPARE_WITH_TIMEOUT(onDisk(HotkeyManager::settingOf(HotkeyManager::clipboardId)).toString(),
                                  QStringLiteral("Ctrl+Alt+K"), 10'000);
        QVERIFY(shownRefusal().isEmpty());
        // The same chord pressed again now reaches the global grab, so the clipboard action runs
        // once.
        keys(QStringLiteral("ctrl+alt+k"));
        QTRY_COMPARE(presses, 1);

        click(control<QKeySequenceEdit>(QStringLiteral("File browser hot key")));
        // The same chord for the file browser clashes with the clipboard key just set, so it is
        // refused.
        keys(QStringLiteral("ctrl+alt+k"));
        QTRY_VERIFY_WITH_TIMEOUT(shownRefusal().contains(QStringLiteral("another action")), 10'000);
        // Nothing is written for the file browser, and its field shows the default keys again.
        QVERIFY(!onDisk(HotkeyManager::settingOf(HotkeyManager::filesId)).isValid());
        QCOMPARE(control<QKeySequenceEdit>(QStringLiteral("File browser hot key"))->keySequence(),
                 QKeySequence(HotkeyManager::keysOf(HotkeyManager::filesId)));
    }

    void clipboardPage()
    {
        // Alt+L selects the Clipboard page.
        page(QStringLiteral("l"), QStringLiteral("Clipboard"));
        QSpinBox *size = control<QSpinBox>(QStringLiteral("History size"));
        click(size);
        // Ctrl+A selects the spin box text so that typing replaces it; Tab leaves the field, which
        // submits the value.
        keys(QStringLiteral("ctrl+a"));
        type(QStringLiteral("5"));
        keys(QStringLiteral("Tab"));
        QTRY_VERIFY(shownRefusal().contains(QStringLiteral("10 to 10,000")));
        QVERIFY(!onDisk(SettingsModel::historyLimitKey).isValid());
        QCOMPARE(size->value(), 100); // the stored value again

        click(size);
        keys(QStringLiteral("ctrl+a"));
        type(QStringLiteral("250"));
        keys(QStringLiteral("Tab"));
        // 250 lies within 10 to 10,000, so it is written and the earlier refusal disappears.
        QTRY_COMPARE(onDisk(SettingsModel::historyLimitKey).toInt(), 250);
        QVERIFY(shownRefusal().isEmpty());

        click(control<QLineEdit>(QStringLiteral("Application to ignore")));
        type(QStringLiteral("org.example.Vault"));
        // Return adds the typed desktop id, which must then appear both in the file and, once, in
        // the list.
        keys(QStringLiteral("Return"));
        QTRY_VERIFY(onDisk(ClipboardMonitor::ignoreAppsKey).toStringList().contains(QStringLiteral("org.example.Vault")));
        QCOMPARE(control<QListWidget>(QStringLiteral("Ignored applications"))->findItems(QStringLiteral("org.example.Vault"), Qt::MatchExactly).size(), 1);

        // Record images starts checked, so one click writes false.
        click(control<QAbstractButton>(QStringLiteral("Record images")));
        QTRY_COMPARE(onDisk(ClipboardMonitor::recordImagesKey).toBool(), false);

        // Off until asked for.
        auto *selection = control<QAbstractButton>(QStringLiteral("Record selected text"));
        QVERIFY(!selection->isChecked());
        click(selection);
        QTRY_COMPARE(onDisk(ClipboardMonitor::recordPrimarySelectionKey).toBool(), true);
        QVERIFY(selection->isChecked());
    }

    void captureAndSecurityPages()
    {
        // Alt+T selects the Capture page, as Alt+S selects Security below.
        page(QStringLiteral("t"), QStringLiteral("Capture"));
        click(control<QLineEdit>(QStringLiteral("Upload endpoint URL")));
        type(QStringLiteral("http://upload.example.com/u.php"));
        keys(QStringLiteral("Return"));
        QTRY_VERIFY(shownRefusal().contains(QStringLiteral("https://")));
        QVERIFY(!onDisk(QStringLiteral("tesmor.uploadURL")).isValid());
        // A refused URL is not kept in the field, which goes back to the stored value, here empty.
        QVERIFY(control<QLineEdit>(QStringLiteral("Upload endpoint URL"))->text().isEmpty());

        click(control<QLineEdit>(QStringLiteral("Region tool command")));
        type(QStringLiteral("maim -s -u -f png {file}"));
        keys(QStringLiteral("Return"));
        QTRY_COMPARE(onDisk(QStringLiteral("tesmor.captureCommand")).toString(), QStringLiteral("maim -s -u -f png {file}"));

        page(QStringLiteral("s"), QStringLiteral("Security"));
        // The option starts on, so one click stores false.
        click(control<QAbstractButton>(QStringLiteral("Relock when the session locks")));
        QTRY_COMPARE(onDisk(SettingsModel::relockOnSessionLockKey).toBool(), false);
        // Lock now is checked through the lockRequested signal that the model emits for it.
        QSignalSpy locked(m_model.get(), &SettingsModel::lockRequested);
        click(control<QAbstractButton>(QStringLiteral("Lock now")));
        QTRY_COMPARE(locked.count(), 1);
    }
};

QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
