// The real binary on GNOME Shell (the headless shell of the test peers, with Tesmor's extension
// and the test helper extension): a GTK text field's copies are recorded with the field's app id,
// images too, a password manager's secret is not; the overlay pastes into the field through the
// extension; and another program on the bus is refused by the extension.
#include "support/CommandRun.h"
#include "support/Peers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString fieldAppId = QStringLiteral("com.vorlake.TesmorTest.Field");

// An entry of the extension's top-bar menu as SetMenu takes it, for a caller that is not Tesmor.
struct MenuEntry {
    QString id, parent, label, shortcut;
    bool enabled = true, checkable = false, checked = false;
};

QDBusArgument &operator<<(QDBusArgument &argument, const MenuEntry &entry)
{
    argument.beginStructure();
    argument << entry.id << entry.parent << entry.label << entry.shortcut << entry.enabled << entry.checkable << entry.checked;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.parent >> entry.label >> entry.shortcut >> entry.enabled >> entry.checkable >> entry.checked;
    argument.endStructure();
    return argument;
}

// tests/support/gtk_field.py: a GTK 4 text field that copies on request and reports its text and focus.
class GtkField {
public:
    explicit GtkField(const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(GTK_FIELD)});
    }
    ~GtkField()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    bool isActive() { return readLines(), m_active; }
    QString text() { return readLines(), m_text; }
    // Sends a command (copy, copy-secret, copy-image) and waits until it is done.
    bool command(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        const QString done = QStringLiteral("DONE ") + line.section(u' ', 0, 0);
        return QTest::qWaitFor([&] { return readLines(), m_done.removeOne(done); }, 10'000);
    }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("ACTIVE ")))
                m_active = line.endsWith(u'1');
            else if (line.startsWith(QLatin1String("TEXT ")))
                m_text = line.mid(5);
            else if (line.startsWith(QLatin1String("DONE ")))
                m_done.append(line);
        }
    }

    QProcess m_process;
    bool m_active = false;
    QString m_text;
    QStringList m_done;
};

} // namespace

Q_DECLARE_METATYPE(MenuEntry)

class TestGnomeTray : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_display, m_bus;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = userHomeEnvironment(m_home.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("GDK_BACKEND"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    CommandRun tesmor(const QStringList &arguments, const QByteArray &typedOnTerminal = {}) const
    {
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, environment(), typedOnTerminal, !typedOnTerminal.isEmpty());
    }

    QJsonArray history() const
    {
        return QJsonDocument::fromJson(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out).array();
    }

    QStringList historyTexts() const
    {
        return historyTextsOf(tesmor({QStringLiteral("history"), QStringLiteral("list"), QStringLiteral("--json")}).out);
    }

    QDBusConnection bus() const { return QDBusConnection(QStringLiteral("gnome shell bus")); }

    // Starts the tray and returns once it answers unlocked and the extension serves it (the
    // history line of a foreign clip needs both).
    void startTray(QProcess &tray, const QString &readyText)
    {
        tray.setProcessEnvironment(environment());
        tray.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tray.start(QStringLiteral(TESMOR_BINARY), {});
        QVERIFY(tray.waitForStarted(10'000));
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), readyText}).exitCode, 0);
    }

    void quitTray(QProcess &tray)
    {
        QCOMPARE(tesmor({QStringLiteral("quit")}).exitCode, 0);
        QVERIFY(tray.waitForFinished(10'000));
        QCOMPARE(tray.exitCode(), 0);
    }

    QDBusMessage callHelper(const QString &method, const QVariantList &arguments) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.vorlake.TesmorTest.Helper"),
                                                           QStringLiteral("/com/vorlake/TesmorTest/Helper"),
                                                           QStringLiteral("com.vorlake.TesmorTest.Helper"), method);
        call.setArguments(arguments);
        return bus().call(call);
    }

    void pressKeys(const QStringList &keys) { QCOMPARE(callHelper(QStringLiteral("PressKeys"), {keys}).type(), QDBusMessage::ReplyMessage); }

    // The entries of Tesmor's top-bar menu as the shell shows them: "label", with " (disabled)"
    // and " (checked)" as they apply.
    QStringList indicatorEntries() const
    {
        const QDBusMessage reply = callHelper(QStringLiteral("IndicatorEntries"), {});
        QStringList entries;
        const QDBusArgument argument = reply.arguments().value(0).value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            QString label;
            bool enabled = false, checked = false;
            argument.beginStructure();
            argument >> label >> enabled >> checked;
            argument.endStructure();
            entries.append(label + (enabled ? QString() : QStringLiteral(" (disabled)")) + (checked ? QStringLiteral(" (checked)") : QString()));
        }
        argument.endArray();
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<MenuEntry>();
        qDBusRegisterMetaType<QList<MenuEntry>>();
        TESMOR_REQUIRE_PEER("TESMOR_TEST_GNOME_DISPLAY", display);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_GNOME_BUS", address);
        m_display = display;
        m_bus = address;
        QVERIFY(QDBusConnection::connectToBus(m_bus, QStringLiteral("gnome shell bus")).isConnected());
        // The keyring of the shell's session keeps the vault key; a run before may have left one.
        QProcess clear;
        clear.setProcessEnvironment(environment());
        clear.start(QStringLiteral("secret-tool"), {QStringLiteral("clear"), QStringLiteral("service"), QStringLiteral("com.vorlake.Tesmor"),
                                                    QStringLiteral("account"), QStringLiteral("vault-aes-key-v2")});
        QVERIFY(clear.waitForFinished(10'000));
        // The command line unlocks once on the terminal; the tray then unlocks silently.
        const CommandRun seeded = tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("seed clip")}, "right-password\n");
        QVERIFY2(seeded.exitCode == 0, seeded.out + seeded.err);
    }

    void versionNamesTheExtension()
    {
        const CommandRun version = tesmor({QStringLiteral("--version")});
        QVERIFY2(version.out.contains("desktop: GNOME Shell extension\n"), version.out.constData());
    }

    // Text and an image copied in the field are recorded with its app id; a clip the password
    // manager marks secret is not.
    void theFieldsCopiesAreRecorded()
    {
        QProcess tray;
        startTray(tray, QStringLiteral("tray ready"));
        GtkField field(environment());
        QTRY_VERIFY_WITH_TIMEOUT(field.isActive(), 10'000);

        QVERIFY(field.command(QStringLiteral("copy copied in GTK")));
        QTRY_COMPARE_WITH_TIMEOUT(historyTexts().value(0), QStringLiteral("copied in GTK"), 10'000);
        QCOMPARE(history().at(0).toObject().value(QLatin1String("bundleId")).toString(), fieldAppId);

        QVERIFY(field.command(QStringLiteral("copy-secret hunter2")));
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString png = m_home.filePath(QStringLiteral("copied.png"));
        QVERIFY(image.save(png));
        QVERIFY(field.command(QStringLiteral("copy-image ") + png));
        QTRY_COMPARE_WITH_TIMEOUT(history().at(0).toObject().value(QLatin1String("kind")).toString(), QStringLiteral("image"), 10'000);
        const QJsonObject recorded = history().at(0).toObject();
        QCOMPARE(recorded.value(QLatin1String("imageWidth")).toInt(), 3);
        QCOMPARE(recorded.value(QLatin1String("bundleId")).toString(), fieldAppId);
        // The secret came between the two and is nowhere.
        QCOMPARE(historyTexts().mid(1, 2), (QStringList{QStringLiteral("copied in GTK"), QStringLiteral("tray ready")}));
        quitTray(tray);
    }

    void aMarkedSecretIsNeverRecorded_data()
    {
        QTest::addColumn<QStringList>("commands");
        // Tesmor may still be listing the first clip's types when the secret replaces it.
        QTest::newRow("copied right after a text")
            << QStringList{QStringLiteral("copy before the secret"), QStringLiteral("copy-secret hunter2"), QStringLiteral("copy after the secret")};
        // The shell then serves the secret's text from its memory, without the mark.
        QTest::newRow("owned by the field as it quits")
            << QStringList{QStringLiteral("copy before the secret"), QStringLiteral("copy-secret hunter2")};
    }

    // The field copies without waiting for Tesmor, then quits; another field's copy afterwards
    // shows that Tesmor has seen all of it.
    void aMarkedSecretIsNeverRecorded()
    {
        QFETCH(QStringList, commands);
        QProcess tray;
        startTray(tray, QStringLiteral("tray before the secret"));
        {
            GtkField field(environment());
            QTRY_VERIFY_WITH_TIMEOUT(field.isActive(), 10'000);
            for (const QString &command : std::as_const(commands))
                QVERIFY(field.command(command));
        }
        GtkField later(environment());
        QTRY_VERIFY_WITH_TIMEOUT(later.isActive(), 10'000);
        QVERIFY(later.command(QStringLiteral("copy the last copy")));
        QTRY_COMPARE_WITH_TIMEOUT(historyTexts().value(0), QStringLiteral("the last copy"), 10'000);
        const QStringList texts = historyTexts();
        const QStringList sinceStart = texts.mid(0, texts.indexOf(QStringLiteral("tray before the secret")));
        QVERIFY2(!sinceStart.contains(QStringLiteral("hunter2")), qPrintable(sinceStart.join(u'|')));
        quitTray(tray);
    }

    // The user's way: the field in front, `tesmor toggle`, Down and Return on the keyboard: the
    // older record lands in the field and moves to the front.
    void overlayPastesIntoTheField()
    {
        QProcess tray;
        startTray(tray, QStringLiteral("older record"));
        QCOMPARE(tesmor({QStringLiteral("history"), QStringLiteral("add"), QStringLiteral("newer record")}).exitCode, 0);
        GtkField field(environment());
        QTRY_VERIFY_WITH_TIMEOUT(field.isActive(), 10'000);

        QCOMPARE(tesmor({QStringLiteral("toggle")}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!field.isActive(), 10'000); // the overlay has the keyboard
        pressKeys({QStringLiteral("Down"), QStringLiteral("Return")});
        QTRY_COMPARE_WITH_TIMEOUT(field.text(), QStringLiteral("older record"), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(historyTexts().mid(0, 2), (QStringList{QStringLiteral("older record"), QStringLiteral("newer record")}),
                                  10'000);
        quitTray(tray);
    }

    // No tray host runs on this shell: the extension shows the tray's menu in the top bar, and an
    // entry chosen there does what the tray's entry does. The menu goes with Tesmor.
    void topBarMenuWorks()
    {
        QProcess tray;
        startTray(tray, QStringLiteral("tray in the top bar"));
        GtkField field(environment());
        QTRY_VERIFY_WITH_TIMEOUT(field.isActive(), 10'000);
        // Clearing is enabled once the tray has loaded its records: the menu follows its entries' state.
        QTRY_VERIFY_WITH_TIMEOUT(indicatorEntries().contains(QStringLiteral("Clear History")), 10'000);
        const QStringList entries = indicatorEntries();
        for (const QString &entry : {QStringLiteral("Clipboard History"), QStringLiteral("Capture region"), QStringLiteral("File browser"),
                                     QStringLiteral("Quit Tesmor"),
                                     // a build tree's Tesmor cannot launch at login
                                     QStringLiteral("Launch at login (disabled)")})
            QVERIFY2(entries.contains(entry), qPrintable(entries.join(u'|')));

        // A tray host shows Tesmor's own icon: the top bar has none while it runs.
        const QString trayHost = QStringLiteral("org.kde.StatusNotifierWatcher");
        QVERIFY(bus().registerService(trayHost));
        QTRY_COMPARE_WITH_TIMEOUT(indicatorEntries(), QStringList{}, 10'000);
        QVERIFY(bus().unregisterService(trayHost));
        QTRY_COMPARE_WITH_TIMEOUT(indicatorEntries(), entries, 10'000);

        QCOMPARE(callHelper(QStringLiteral("ActivateIndicatorEntry"), {QStringLiteral("Clipboard History")}).arguments().value(0).toBool(), true);
        QTRY_VERIFY_WITH_TIMEOUT(!field.isActive(), 10'000); // the overlay has the keyboard
        quitTray(tray);
        QTRY_COMPARE_WITH_TIMEOUT(indicatorEntries(), QStringList{}, 10'000);
    }

    void anotherCallerIsRefused_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariantList>("arguments");
        QTest::newRow("read the clipboard") << QStringLiteral("ReadClipboard")
                                            << QVariantList{QStringLiteral("clipboard"), QStringLiteral("text/plain"), 100u};
        QTest::newRow("list its types") << QStringLiteral("ClipboardTypes") << QVariantList{QStringLiteral("clipboard")};
        QTest::newRow("unlock it") << QStringLiteral("SetLocked") << QVariantList{false};
        QTest::newRow("send keys") << QStringLiteral("SendPasteKeys") << QVariantList{false};
        QTest::newRow("read the front window") << QStringLiteral("ActiveWindow") << QVariantList{};
        QTest::newRow("set the top-bar menu") << QStringLiteral("SetMenu") << QVariantList{QVariant::fromValue(QList<MenuEntry>{{QStringLiteral("menu/1/0"), {}, QStringLiteral("Tesmor needs your password"), {}}}), false};
    }

    // Tesmor runs and owns its name; this test's own connection is another program to the extension.
    void anotherCallerIsRefused()
    {
        QFETCH(QString, method);
        QFETCH(QVariantList, arguments);
        QProcess tray;
        startTray(tray, QStringLiteral("tray for the refusal"));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.vorlake.Tesmor.Shell"), QStringLiteral("/com/vorlake/Tesmor/Shell"),
                                                           QStringLiteral("com.vorlake.Tesmor.Shell"), method);
        call.setArguments(arguments);
        const QDBusMessage reply = bus().call(call);
        QCOMPARE(reply.errorName(), QStringLiteral("com.vorlake.Tesmor.Shell.Error.AccessDenied"));
        quitTray(tray);
    }
};

QTEST_MAIN(TestGnomeTray)
#include "tst_gnometray.moc"
