// The settings window's model: what it writes to Tesmor.conf, what it refuses (and then leaves
// unwritten), and the hot keys it takes at once.
#include "app/HotkeyManager.h"
#include "app/LoginItem.h"
#include "app/SettingsModel.h"
#include "history/ClipboardMonitor.h"
#include "support/FakeDesktop.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace tesmor;

using Change = std::function<bool(SettingsModel &)>;
// Registering the std::function type lets a data row carry the change to apply as a column value.
Q_DECLARE_METATYPE(Change)

class TestSettingsModel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Held through pointers so init can rebuild them in dependency order: settings first, then the
    // login item and hot key manager that use it, then the model that refers to all three.
    std::unique_ptr<QSettings> m_settings;
    FakeAutostart m_autostart;
    // The fake lets a test mark ids in heldElsewhere as taken by another program and read back
    // what is in grabbed.
    FakeGlobalHotkeys m_keys;
    std::unique_ptr<LoginItem> m_login;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<SettingsModel> m_model;

    // What another reader of the file sees.
    QVariant onDisk(const QString &key) const
    {
        return QSettings(m_settings->fileName(), QSettings::IniFormat).value(key);
    }

private Q_SLOTS:
    void init()
    {
        // The file is removed before the QSettings is made, so every test function starts with no
        // stored keys and sees the defaults.
        QFile::remove(m_dir.filePath(QStringLiteral("Tesmor.conf")));
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("Tesmor.conf")), QSettings::IniFormat);
        // Reassigning the fake drops the bindings grabbed during the previous test function.
        m_keys = FakeGlobalHotkeys();
        m_login = std::make_unique<LoginItem>(m_autostart, *m_settings);
        m_hotkeys = std::make_unique<HotkeyManager>(m_keys, m_settings.get());
        // The default keys are grabbed before the model exists, which is why
        // recordingLetsTheKeysGo first finds three bindings.
        m_hotkeys->registerHotkeys();
        m_model = std::make_unique<SettingsModel>(*m_settings, *m_login, *m_hotkeys);
    }

    void cleanup()
    {
        // The model goes first because it holds references to the hot key manager; the login item
        // and settings are replaced by the next init.
        m_model.reset();
        m_hotkeys.reset();
    }

    void defaults()
    {
        // Read from an empty file, so these are the built-in defaults, such as 100 history entries
        // and JPEG at quality 82.
        QCOMPARE(m_model->historyLimit(), 100);
        QCOMPARE(m_model->historyDays(), 0);
        QCOMPARE(m_model->ignoredApps(), ClipboardMonitor::defaultIgnoredApps());
        QVERIFY(m_model->ignoredApps().contains(QStringLiteral("KeePassXC")));
        QVERIFY(m_model->recordsImages());
        QVERIFY(m_model->asksBeforeDeleting());
        QCOMPARE(m_model->relockMinutes(), 0);
        QVERIFY(m_model->relocksOnSessionLock());
        QVERIFY(m_model->relocksOnSuspend());
        QCOMPARE(m_model->captureFormat(), QStringLiteral("jpeg"));
        QCOMPARE(m_model->jpegQuality(), 82);
        // With no stored key, the clipboard hot key equals the manager's built-in keys for that
        // id.
        QCOMPARE(m_model->hotkey(HotkeyManager::clipboardId), HotkeyManager::keysOf(HotkeyManager::clipboardId));
    }

    void writesOrRefuses_data()
    {
        QTest::addColumn<Change>("change");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("written"); // invalid: nothing written (refused, or removed)
        QTest::addColumn<QString>("refusal");  // a part of the reason; empty: accepted

        // Adds one data row; refusal defaults to empty, which marks a change the model must
        // accept.
        const auto row = [](const char *name, Change change, const QString &key, const QVariant &written,
                            const QString &refusal = {}) { QTest::newRow(name) << change << key << written << refusal; };
        const QString limit = SettingsModel::historyLimitKey;
        // The bounds are inclusive: 10 and 10,000 are written, while 9 and 10,001 are refused with
        // text naming the range or the rejected number.
        row("history 10", [](SettingsModel &m) { return m.setHistoryLimit(10); }, limit, 10);
        row("history 10000", [](SettingsModel &m) { return m.setHistoryLimit(10'000); }, limit, 10'000);
        row("history 9", [](SettingsModel &m) { return m.setHistoryLimit(9); }, limit, {}, QStringLiteral("10 to 10,000"));
        row("history 10001", [](SettingsModel &m) { return m.setHistoryLimit(10'001); }, limit, {}, QStringLiteral("not 10,001"));
        const QString days = SettingsModel::historyDaysKey;
        // Zero days is accepted and written as 0, matching the row named forever.
        row("forever", [](SettingsModel &m) { return m.setHistoryDays(0); }, days, 0);
        row("30 days", [](SettingsModel &m) { return m.setHistoryDays(30); }, days, 30);
        row("negative days", [](SettingsModel &m) { return m.setHistoryDays(-1); }, days, {}, QStringLiteral("days"));
        const QString url = QStringLiteral("tesmor.uploadURL");
        // The spaces around the URL are trimmed before it is written; plain http and an https URL
        // without a host are refused.
        row("https endpoint", [](SettingsModel &m) { return m.setUploadUrl(QStringLiteral(" https://up.example.com/u.php ")); },
            url, QStringLiteral("https://up.example.com/u.php"));
        row("plain http endpoint", [](SettingsModel &m) { return m.setUploadUrl(QStringLiteral("http://up.example.com/")); }, url,
            {}, QStringLiteral("https://"));
        row("endpoint without host", [](SettingsModel &m) { return m.setUploadUrl(QStringLiteral("https:///u.php")); }, url, {},
            QStringLiteral("host"));
        const QString command = QStringLiteral("tesmor.captureCommand");
        // A capture command is written only when it contains the {file} placeholder; a command
        // without it, or with an unclosed quote, is refused.
        row("region tool", [](SettingsModel &m) { return m.setCaptureCommand(QStringLiteral("maim -s -u -f png {file}")); },
            command, QStringLiteral("maim -s -u -f png {file}"));
        row("region tool without {file}", [](SettingsModel &m) { return m.setCaptureCommand(QStringLiteral("maim -s")); },
            command, {}, QStringLiteral("{file}"));
        row("region tool, open quote", [](SettingsModel &m) { return m.setCaptureCommand(QStringLiteral("maim '{file}")); },
            command, {}, QStringLiteral("quote"));
        const QString format = QStringLiteral("tesmor.captureFormat");
        row("png", [](SettingsModel &m) { return m.setCaptureFormat(QStringLiteral("png")); }, format, QStringLiteral("png"));
        row("gif", [](SettingsModel &m) { return m.setCaptureFormat(QStringLiteral("gif")); }, format, {}, QStringLiteral("gif"));
        const QString quality = QStringLiteral("tesmor.jpegQuality");
        row("quality 100", [](SettingsModel &m) { return m.setJpegQuality(100); }, quality, 100);
        row("quality 0", [](SettingsModel &m) { return m.setJpegQuality(0); }, quality, {}, QStringLiteral("1 to 100"));
        const QString folder = SettingsModel::localFolderKey;
        // "~" is stored as typed, while a path that is not an existing folder, or is relative, is
        // refused.
        row("home folder", [](SettingsModel &m) { return m.setLocalFolder(QStringLiteral("~")); }, folder, QStringLiteral("~"));
        row("missing folder", [](SettingsModel &m) { return m.setLocalFolder(QStringLiteral("/nonexistent/folder")); }, folder, {},
            QStringLiteral("not a folder"));
        row("relative folder", [](SettingsModel &m) { return m.setLocalFolder(QStringLiteral("Documents")); }, folder, {},
            QStringLiteral("full path"));
        const QString relock = SettingsModel::relockMinutesKey;
        row("relock 15", [](SettingsModel &m) { return m.setRelockMinutes(15); }, relock, 15);
        row("relock never", [](SettingsModel &m) { return m.setRelockMinutes(0); }, relock, 0);
        // 1441 minutes, one more than a day, is refused, while 15 and 0 are written.
        row("relock over a day", [](SettingsModel &m) { return m.setRelockMinutes(1441); }, relock, {}, QStringLiteral("minutes"));
        const QString ignore = ClipboardMonitor::ignoreAppsKey;
        // The trimmed name is appended to the default list and the whole list is written; adding
        // keepassxc is refused as already ignored.
        row("ignore an app", [](SettingsModel &m) { return m.addIgnoredApp(QStringLiteral(" org.example.Vault ")); }, ignore,
            ClipboardMonitor::defaultIgnoredApps() + QStringList{QStringLiteral("org.example.Vault")});
        row("ignore one twice", [](SettingsModel &m) { return m.addIgnoredApp(QStringLiteral("keepassxc")); }, ignore, {},
            QStringLiteral("already ignored"));
        row("ignore a blank name", [](SettingsModel &m) { return m.addIgnoredApp(QStringLiteral("  ")); }, ignore, {},
            QStringLiteral("desktop id"));
        row("ignore a name with a comma", [](SettingsModel &m) { return m.addIgnoredApp(QStringLiteral("a,b")); }, ignore, {},
            QStringLiteral("commas"));
    }

    void writesOrRefuses()
    {
        QFETCH(Change, change);
        QFETCH(QString, key);
        QFETCH(QVariant, written);
        QFETCH(QString, refusal);

        // The spy checks that a refusal is announced through refusalChanged exactly once.
        QSignalSpy refused(m_model.get(), &SettingsModel::refusalChanged);
        const bool accepted = change(*m_model);
        // A change must return true exactly when the row expects no refusal.
        QCOMPARE(accepted, refusal.isEmpty());
        if (!accepted) {
            QVERIFY2(m_model->refusal().contains(refusal), qPrintable(m_model->refusal()));
            QCOMPARE(refused.count(), 1);
            // The file started empty, so a refused change must leave the key absent.
            QVERIFY(!onDisk(key).isValid());
            return;
        }
        QVERIFY(m_model->refusal().isEmpty());
        // The ignored-apps key holds a list and is compared as one; every other key is compared as
        // text, so 10 matches the stored "10".
        if (written.typeId() == QMetaType::QStringList)
            QCOMPARE(onDisk(key).toStringList(), written.toStringList());
        else
            QCOMPARE(onDisk(key).toString(), written.toString());
    }

    // A refusal stays shown until the next change that is taken.
    void refusalClearsOnTheNextGoodChange()
    {
        // 5 is below the minimum of 10 and sets a refusal; the accepted 50 that follows must clear
        // it.
        QVERIFY(!m_model->setHistoryLimit(5));
        QVERIFY(!m_model->refusal().isEmpty());
        QVERIFY(m_model->setHistoryLimit(50));
        QVERIFY(m_model->refusal().isEmpty());
        QCOMPARE(m_model->historyLimit(), 50);
    }

    void removingEveryIgnoredAppKeepsTheListEmpty()
    {
        for (const QString &app : m_model->ignoredApps())
            m_model->removeIgnoredApp(app);
        QVERIFY(m_model->ignoredApps().isEmpty());
        // Removing every entry must still write the key, as an empty list, so later reads do not
        // fall back to the defaults that a missing key gives.
        QVERIFY(onDisk(ClipboardMonitor::ignoreAppsKey).isValid());
    }

    void hotkeys_data()
    {
        QTest::addColumn<QKeyCombination>("keys");
        // Ids whose keys the fake reports as held by another program when it tries to grab them.
        QTest::addColumn<QList<int>>("heldElsewhere");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("Ctrl+Alt+K") << QKeyCombination(Qt::CTRL | Qt::ALT | Qt::Key_K) << QList<int>{} << QString();
        QTest::newRow("Super+V") << QKeyCombination(Qt::META | Qt::Key_V) << QList<int>{} << QString();
        // Shift alone is not enough: a chord needs Ctrl, Alt or Super plus a key that is not a
        // modifier.
        QTest::newRow("a plain letter") << QKeyCombination(Qt::Key_K) << QList<int>{} << QStringLiteral("needs Ctrl, Alt or Super");
        QTest::newRow("Shift only") << QKeyCombination(Qt::SHIFT | Qt::Key_K) << QList<int>{}
                                    << QStringLiteral("needs Ctrl, Alt or Super");
        QTest::newRow("a modifier alone") << QKeyCombination(Qt::CTRL | Qt::Key_Control) << QList<int>{}
                                          << QStringLiteral("together with");
        // The capture action's default keys are refused for the clipboard action.
        QTest::newRow("the capture key") << HotkeyManager::keysOf(HotkeyManager::captureId) << QList<int>{}
                                         << QStringLiteral("another action");
        QTest::newRow("held by another program") << QKeyCombination(Qt::CTRL | Qt::ALT | Qt::Key_K)
                                                 << QList<int>{HotkeyManager::clipboardId} << QStringLiteral("held by another program");
    }

    // Taken at once: the new keys are grabbed and the press arrives; a refusal keeps the former keys
    // grabbed and the file unchanged.
    void hotkeys()
    {
        QFETCH(QKeyCombination, keys);
        QFETCH(QList<int>, heldElsewhere);
        QFETCH(QString, refusal);

        int presses = 0;
        m_hotkeys->onClipboard = [&presses] { ++presses; };
        m_keys.heldElsewhere = heldElsewhere;
        // Kept so that a refusal can be checked to leave the former keys in place.
        const QKeyCombination before = m_hotkeys->keys(HotkeyManager::clipboardId);
        const bool accepted = m_model->setHotkey(HotkeyManager::clipboardId, keys);
        QCOMPARE(accepted, refusal.isEmpty());
        const QString setting = HotkeyManager::settingOf(HotkeyManager::clipboardId);
        // Cleared before the checks so the fake stops refusing and only what setHotkey did is
        // under test.
        m_keys.heldElsewhere.clear();
        // Returns the keys grabbed for the clipboard id, or an empty combination when none is
        // grabbed.
        const auto grabbed = [this] {
            for (const GlobalHotkeys::Binding &binding : std::as_const(m_keys.grabbed)) {
                if (binding.id == HotkeyManager::clipboardId)
                    return binding.keys;
            }
            return QKeyCombination();
        };
        if (!accepted) {
            QVERIFY2(m_model->refusal().contains(refusal), qPrintable(m_model->refusal()));
            QVERIFY(!onDisk(setting).isValid());
            QCOMPARE(m_hotkeys->keys(HotkeyManager::clipboardId), before);
            // Only when nothing was held elsewhere must the former keys still be grabbed; the
            // held-elsewhere row checks the stored keys and the file.
            if (heldElsewhere.isEmpty())
                QCOMPARE(grabbed(), before);
            return;
        }
        QCOMPARE(grabbed(), keys);
        // The file holds the keys as portable text; the first key of the parsed sequence must
        // equal the new chord, for example Ctrl+Alt+K.
        QCOMPARE(QKeySequence::fromString(onDisk(setting).toString(), QKeySequence::PortableText)[0], keys);
        m_keys.press(HotkeyManager::clipboardId);
        // QTRY_COMPARE keeps polling while processing events, so a press delivered through the
        // event loop still counts.
        QTRY_COMPARE(presses, 1);
    }

    // While a field records, pressing Tesmor's own keys must reach it rather than their actions.
    void recordingLetsTheKeysGo()
    {
        QCOMPARE(m_keys.grabbed.size(), 3);
        m_model->recordHotkeys(true);
        QVERIFY(m_keys.grabbed.isEmpty());
        // Setting a key while recording leaves three bindings grabbed, and turning recording off
        // keeps three, so no binding is doubled.
        QVERIFY(m_model->setHotkey(HotkeyManager::captureId, QKeyCombination(Qt::CTRL | Qt::ALT | Qt::Key_2)));
        QCOMPARE(m_keys.grabbed.size(), 3);
        m_model->recordHotkeys(false);
        QCOMPARE(m_keys.grabbed.size(), 3);
    }

    void hotkeysDecidedByTheDesktopAreRefused()
    {
        // Once the desktop is said to decide the keys, setHotkey is refused and the refusal is
        // exactly the given text.
        m_model->setHotkeysDecidedBy(QStringLiteral("Your desktop decides these keys"));
        QVERIFY(!m_model->setHotkey(HotkeyManager::filesId, QKeyCombination(Qt::CTRL | Qt::ALT | Qt::Key_F)));
        QCOMPARE(m_model->refusal(), QStringLiteral("Your desktop decides these keys"));
    }

    void launchAtLogin()
    {
        // The choice goes through the LoginItem, which stores false under its own key.
        m_model->setLaunchAtLogin(false);
        QVERIFY(!m_model->launchAtLogin());
        QCOMPARE(onDisk(QString::fromLatin1(LoginItem::choiceSetting)).toBool(), false);
        m_model->setLaunchAtLogin(true);
        QVERIFY(m_model->launchAtLogin());
    }
};

QTEST_GUILESS_MAIN(TestSettingsModel)
#include "tst_settingsmodel.moc"
