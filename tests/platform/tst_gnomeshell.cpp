// The GNOME backend against a fake of Tesmor's shell extension (fake_gnome_shell.py) on a private
// bus that this test starts: clips are read format by format within the limits, a secret stops
// the reading, an extension that vanishes or falls silent mid-read records nothing, and own clips,
// the front window, paste keys and hot keys go through the extension's methods and signals.
#include "platform/DesktopEntryLookup.h"
#include "platform/gnome/GnomeClipboard.h"
#include "platform/gnome/GnomeDesktop.h"
#include "platform/gnome/GnomeIndicator.h"
#include "platform/gnome/GnomeShell.h"
#include "support/PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;

namespace {

const QString service = QStringLiteral("com.vorlake.Tesmor.Shell");

using Content = QMap<QString, QByteArray>;

class Entries final : public DesktopEntryLookup {
public:
    std::optional<DesktopEntry> byWindowClass(const QString &) const override { return std::nullopt; }
    std::optional<DesktopEntry> byExecutable(const QString &) const override { return std::nullopt; }
    std::optional<DesktopEntry> byDesktopId(const QString &id) const override
    {
        if (id == QLatin1String("org.gnome.TextEditor.desktop"))
            return DesktopEntry{id, QStringLiteral("Text Editor")};
        return std::nullopt;
    }
};

} // namespace

class TestGnomeShell : public QObject {
    Q_OBJECT

    PrivateBus m_bus{QStringLiteral("fake gnome shell bus")};
    QProcess m_fake;
    std::unique_ptr<GnomeShell> m_shell;

    QDBusMessage control(const QString &method, const QVariantList &arguments = {}) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/com/vorlake/Tesmor/Shell"),
                                                           QStringLiteral("com.vorlake.Tesmor.FakeShell"), method);
        call.setArguments(arguments);
        return m_bus.bus().call(call);
    }

    void copy(const Content &content) { QCOMPARE(control(QStringLiteral("Copy"), {QVariant::fromValue(content)}).type(), QDBusMessage::ReplyMessage); }

    // The calls of `method` the fake received, with their arguments.
    QList<QJsonArray> callsOf(const QString &method) const
    {
        const QJsonArray calls = QJsonDocument::fromJson(control(QStringLiteral("Calls")).arguments().value(0).toString().toUtf8()).array();
        QList<QJsonArray> found;
        for (const QJsonValue &call : calls) {
            if (call.toObject().value(QLatin1String("method")).toString() == method)
                found.append(call.toObject().value(QLatin1String("arguments")).toArray());
        }
        return found;
    }

    bool startFake() { return m_bus.startService(m_fake, QStringLiteral(TESMOR_FAKE_GNOME_SHELL), service); }

private Q_SLOTS:
    void initTestCase()
    {
        qDBusRegisterMetaType<Content>();
        QVERIFY(m_bus.start());
    }

    void init()
    {
        QVERIFY(startFake());
        m_shell = std::make_unique<GnomeShell>(m_bus.bus());
        QTRY_VERIFY(m_shell->isAvailable());
    }

    void cleanup()
    {
        m_shell.reset();
        m_fake.kill();
        m_fake.waitForFinished();
    }

    // The shell claims Tesmor's name (the extension answers its owner alone) and tells the
    // extension the vault's state as soon as it is there, again after it came back.
    void claimsTheNameAndTellsTheLock()
    {
        QCOMPARE(m_bus.bus().interface()->serviceOwner(QStringLiteral("com.vorlake.Tesmor")).value(), m_bus.bus().baseService());
        QTRY_COMPARE(callsOf(QStringLiteral("SetLocked")), QList<QJsonArray>{QJsonArray{true}});
        m_shell->setLocked(false);
        QTRY_COMPARE(callsOf(QStringLiteral("SetLocked")).size(), 2);
        QCOMPARE(callsOf(QStringLiteral("SetLocked")).last(), QJsonArray{false});

        QSignalSpy availability(m_shell.get(), &GnomeShell::availableChanged);
        m_fake.kill();
        m_fake.waitForFinished();
        QTRY_COMPARE(availability.size(), 1);
        QVERIFY(!m_shell->isAvailable());
        QVERIFY(startFake());
        QTRY_VERIFY(m_shell->isAvailable());
        QTRY_COMPARE(callsOf(QStringLiteral("SetLocked")), QList<QJsonArray>{QJsonArray{false}});
    }

    void readsAChange_data()
    {
        QTest::addColumn<Content>("offered");
        QTest::addColumn<QStringList>("typesRead");
        QTest::addColumn<QStringList>("formatsKept");
        const QByteArray png("\x89PNG\r\n\x1a\nnot really an image", 27);
        QTest::newRow("text under its UTF-8 name") << Content{{QStringLiteral("text/plain;charset=utf-8"), "caf\xc3\xa9"},
                                                              {QStringLiteral("UTF8_STRING"), "caf\xc3\xa9"}}
                                                   << QStringList{QStringLiteral("text/plain;charset=utf-8")}
                                                   << QStringList{QStringLiteral("text/plain")};
        QTest::newRow("image with a text") << Content{{QStringLiteral("image/png"), png}, {QStringLiteral("text/plain"), "x.png"}}
                                           << QStringList{QStringLiteral("image/png"), QStringLiteral("text/plain")}
                                           << QStringList{QStringLiteral("image/png"), QStringLiteral("text/plain")};
        QTest::newRow("a secret is read no further")
            << Content{{QStringLiteral("x-kde-passwordManagerHint"), "secret\n"}, {QStringLiteral("text/plain"), "hunter2"}}
            << QStringList{QStringLiteral("x-kde-passwordManagerHint")} << QStringList{QStringLiteral("x-kde-passwordManagerHint")};
        QTest::newRow("a hint that is no secret") << Content{{QStringLiteral("x-kde-passwordManagerHint"), "public"},
                                                             {QStringLiteral("text/plain"), "open"}}
                                                  << QStringList{QStringLiteral("x-kde-passwordManagerHint"), QStringLiteral("text/plain")}
                                                  << QStringList{QStringLiteral("x-kde-passwordManagerHint"), QStringLiteral("text/plain")};
        QTest::newRow("an image over the limit reads as absent")
            << Content{{QStringLiteral("image/png"), QByteArray(2000, 'p')}, {QStringLiteral("text/plain"), "caption"}}
            << QStringList{QStringLiteral("image/png"), QStringLiteral("text/plain")} << QStringList{QStringLiteral("text/plain")};
    }

    // A change is read once, in the preferred formats only, with the limit of each asked for,
    // and counted when its contents are in.
    void readsAChange()
    {
        QFETCH(Content, offered);
        QFETCH(QStringList, typesRead);
        QFETCH(QStringList, formatsKept);
        GnomeClipboard clipboard(*m_shell);
        clipboard.setReadLimits(100, 1000);
        int heard = 0;
        clipboard.setChangeListener([&heard] { ++heard; });
        copy(offered);
        QTRY_COMPARE(clipboard.changeCount(), 1u);
        QCOMPARE(heard, 1);

        QStringList read;
        for (const QJsonArray &call : callsOf(QStringLiteral("ReadClipboard"))) {
            const QString type = call.at(0).toString();
            read.append(type);
            QCOMPARE(call.at(1).toInt(), type.startsWith(QLatin1String("image/")) ? 1000 : 100);
        }
        QCOMPARE(read, typesRead);
        QVERIFY(clipboard.contents());
        QCOMPARE(clipboard.contents()->formats(), formatsKept);
        for (const QString &format : formatsKept) {
            const QString source = format == QLatin1String("text/plain") ? typesRead.constLast() : format;
            QCOMPARE(clipboard.contents()->data(format), offered.value(source));
        }
    }

    // An image the program does not hand over in time is left out; the text of the clip is kept.
    void aFormatThatTimesOutIsLeftOut()
    {
        GnomeClipboard clipboard(*m_shell);
        QCOMPARE(control(QStringLiteral("SetReads"), {QStringLiteral("slow-images")}).type(), QDBusMessage::ReplyMessage);
        copy({{QStringLiteral("image/png"), "png"}, {QStringLiteral("text/plain"), "kept"}});
        QTRY_COMPARE(clipboard.changeCount(), 1u);
        QCOMPARE(clipboard.contents()->formats(), QStringList{QStringLiteral("text/plain")});
        QCOMPARE(clipboard.contents()->data(QStringLiteral("text/plain")), QByteArray("kept"));
    }

    void anUnreadableHintDropsTheClip_data()
    {
        QTest::addColumn<QString>("reads");
        QTest::newRow("read fails") << QStringLiteral("failing-hints");
        QTest::newRow("read empty") << QStringLiteral("empty-hints");
    }

    // A password manager's hint that cannot be read may hide a secret: nothing of that clip is
    // read further or counted; the next clip is.
    void anUnreadableHintDropsTheClip()
    {
        QFETCH(QString, reads);
        GnomeClipboard clipboard(*m_shell);
        QCOMPARE(control(QStringLiteral("SetReads"), {reads}).type(), QDBusMessage::ReplyMessage);
        copy({{QStringLiteral("x-kde-passwordManagerHint"), "secret"}, {QStringLiteral("text/plain"), "hunter2"}});
        QTRY_COMPARE(callsOf(QStringLiteral("ReadClipboard")).size(), 1);
        copy({{QStringLiteral("text/plain"), "plain"}});
        QTRY_COMPARE(clipboard.changeCount(), 1u);
        QCOMPARE(clipboard.contents()->data(QStringLiteral("text/plain")), QByteArray("plain"));
        QCOMPARE(callsOf(QStringLiteral("ReadClipboard")).size(), 2);
    }

    // The extension leaves the bus in the middle of a read: nothing is counted, and once it is
    // back the next change is read whole.
    void theExtensionVanishesMidRead()
    {
        GnomeClipboard clipboard(*m_shell);
        QCOMPARE(control(QStringLiteral("SetReads"), {QStringLiteral("vanish")}).type(), QDBusMessage::ReplyMessage);
        copy({{QStringLiteral("text/plain"), "lost"}});
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.state(), QProcess::NotRunning, 10'000); // the event loop reads meanwhile
        QTRY_VERIFY(!m_shell->isAvailable());
        QCOMPARE(clipboard.changeCount(), 0u);
        QVERIFY(!clipboard.contents());

        QVERIFY(startFake());
        QTRY_VERIFY(m_shell->isAvailable());
        copy({{QStringLiteral("text/plain"), "found"}});
        QTRY_COMPARE(clipboard.changeCount(), 1u);
        QCOMPARE(clipboard.contents()->data(QStringLiteral("text/plain")), QByteArray("found"));
    }

    // A read the extension never answers ends with the call's time-out and records nothing;
    // the read of a later change is not held up by it.
    void aSilentReadTimesOut()
    {
        GnomeClipboard clipboard(*m_shell);
        QCOMPARE(control(QStringLiteral("SetReads"), {QStringLiteral("silent")}).type(), QDBusMessage::ReplyMessage);
        copy({{QStringLiteral("text/plain"), "never"}});
        QTRY_COMPARE(callsOf(QStringLiteral("ReadClipboard")).size(), 1);
        QCOMPARE(control(QStringLiteral("SetReads"), {QStringLiteral("normal")}).type(), QDBusMessage::ReplyMessage);
        copy({{QStringLiteral("text/plain"), "later"}});
        QTRY_COMPARE(clipboard.changeCount(), 1u);
        QCOMPARE(clipboard.contents()->data(QStringLiteral("text/plain")), QByteArray("later"));
        // The first read's answer never comes; once it has timed out nothing more is counted.
        QTest::qWait(GnomeShell::callTimeoutMs + 500);
        QCOMPARE(clipboard.changeCount(), 1u);
    }

    // Own clips are counted when written and handed to the extension, text under its UTF-8 name;
    // the primary selection goes the same way, uncounted.
    void writesOwnClips()
    {
        GnomeClipboard clipboard(*m_shell);
        auto *text = new QMimeData;
        text->setText(QStringLiteral("mine \u2713"));
        clipboard.write(text);
        QCOMPARE(clipboard.changeCount(), 1u);
        QCOMPARE(clipboard.contents()->text(), QStringLiteral("mine \u2713"));
        auto *primary = new QMimeData;
        primary->setText(QStringLiteral("for a terminal"));
        clipboard.writeSelection(primary);
        QCOMPARE(clipboard.changeCount(), 1u);
        QTRY_COMPARE(callsOf(QStringLiteral("SetClipboard")).size(), 2);
        const QList<QJsonArray> set = callsOf(QStringLiteral("SetClipboard"));
        QCOMPARE(set.at(0).at(0).toString(), QStringLiteral("clipboard"));
        QCOMPARE(set.at(0).at(1).toObject(), (QJsonObject{{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("mine \u2713")}}));
        QCOMPARE(set.at(1).at(0).toString(), QStringLiteral("primary"));
        QCOMPARE(set.at(1).at(1).toObject(), (QJsonObject{{QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("for a terminal")}}));
    }

    // The front window is asked for once the extension is there and then follows its reports;
    // it is named by the desktop entries, Tesmor's own windows as Tesmor's; activation goes by id.
    void followsTheFrontWindow()
    {
        QCOMPARE(control(QStringLiteral("SetFront"), {QStringLiteral("org.gnome.TextEditor.desktop"), qulonglong(7)}).type(),
                 QDBusMessage::ReplyMessage);
        Entries entries;
        GnomeActiveWindow windows(*m_shell, entries);
        QTRY_VERIFY(windows.front().has_value());
        QCOMPARE(windows.front()->appId, QStringLiteral("org.gnome.TextEditor.desktop"));
        QCOMPARE(windows.front()->appName, QStringLiteral("Text Editor"));
        QCOMPARE(windows.front()->windowId, 7u);

        control(QStringLiteral("SetFront"), {QStringLiteral("com.vorlake.Tesmor"), qulonglong(9)});
        QTRY_COMPARE(windows.front()->windowId, 9u);
        QCOMPARE(windows.front()->appId, QStringLiteral("com.vorlake.Tesmor.desktop"));
        control(QStringLiteral("SetFront"), {QStringLiteral("xterm"), qulonglong(11)});
        QTRY_COMPARE(windows.front()->windowId, 11u);
        QCOMPARE(windows.front()->appName, QStringLiteral("xterm"));

        QVERIFY(windows.activate(7));
        QTRY_COMPARE(callsOf(QStringLiteral("ActivateWindow")), QList<QJsonArray>{QJsonArray{7}});

        m_fake.kill();
        m_fake.waitForFinished();
        QTRY_VERIFY(!m_shell->isAvailable());
        QVERIFY(!windows.front());
        QVERIFY(!windows.activate(7));
    }

    void pasteKeys_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<QList<QJsonArray>>("sent");
        QTest::newRow("Ctrl+V") << int(KeySender::control) << int(Qt::Key_V) << QList<QJsonArray>{QJsonArray{false}};
        QTest::newRow("Shift+Insert for terminals") << int(KeySender::shift) << int(Qt::Key_Insert) << QList<QJsonArray>{QJsonArray{true}};
        QTest::newRow("no other chord") << int(KeySender::control) << int(Qt::Key_C) << QList<QJsonArray>{};
    }

    void pasteKeys()
    {
        QFETCH(int, modifiers);
        QFETCH(int, key);
        QFETCH(QList<QJsonArray>, sent);
        GnomeKeySender keys(*m_shell);
        QVERIFY(keys.canSend());
        keys.sendChord(KeySender::Modifiers(modifiers), Qt::Key(key));
        keys.sendChord(KeySender::control, Qt::Key_V); // a marker: calls are answered in order
        QTRY_COMPARE(callsOf(QStringLiteral("SendPasteKeys")), sent + QList<QJsonArray>{QJsonArray{false}});
    }

    // The extension's actions call the binding of that name; names it has no key for are refused;
    // after a release nothing is called.
    void hotKeysByName()
    {
        GnomeGlobalHotkeys hotkeys(*m_shell);
        QList<int> pressed;
        const QList<GlobalHotkeys::Binding> bindings{{1, Qt::META | Qt::SHIFT | Qt::Key_C, QStringLiteral("toggle"), {}},
                                                     {2, Qt::META | Qt::SHIFT | Qt::Key_2, QStringLiteral("capture"), {}},
                                                     {4, Qt::META | Qt::Key_X, QStringLiteral("unknown"), {}}};
        QCOMPARE(hotkeys.grab(bindings, [&pressed](int id) { pressed.append(id); }), QList<int>{4});
        control(QStringLiteral("Act"), {QStringLiteral("capture")});
        control(QStringLiteral("Act"), {QStringLiteral("files")});
        control(QStringLiteral("Act"), {QStringLiteral("toggle")});
        QTRY_COMPARE(pressed, (QList<int>{2, 1}));
        hotkeys.release();
        control(QStringLiteral("Act"), {QStringLiteral("toggle")});
        QSignalSpy actions(m_shell.get(), &GnomeShell::actionRequested);
        QVERIFY(actions.wait(5000));
        QCOMPARE(pressed, (QList<int>{2, 1}));
    }

    // The menu goes over as the extension takes it, again when the extension comes back; a choice
    // comes back as the index of the entry, unless the menu it was made in is no longer the one shown.
    void indicatorMenu()
    {
        GnomeIndicator indicator(*m_shell);
        QSignalSpy chosen(&indicator, &GnomeIndicator::entryChosen);
        const QList<MenuEntry> menu{{.label = QStringLiteral("Clipboard History"), .shortcut = QStringLiteral("Super+Shift+C")},
                                    {.label = QStringLiteral("Upload captures to")},
                                    {.parent = 1, .label = QStringLiteral("Clipboard"), .checkable = true, .checked = true},
                                    {}, // a separator
                                    {.label = QStringLiteral("3 clips"), .enabled = false}};
        indicator.setMenu(menu, true);
        const QJsonArray sent{QJsonArray{QStringLiteral("menu/1/0"), QString(), QStringLiteral("Clipboard History"), QStringLiteral("Super+Shift+C"), true, false, false},
                              QJsonArray{QStringLiteral("menu/1/1"), QString(), QStringLiteral("Upload captures to"), QString(), true, false, false},
                              QJsonArray{QStringLiteral("menu/1/2"), QStringLiteral("menu/1/1"), QStringLiteral("Clipboard"), QString(), true, true, true},
                              QJsonArray{QStringLiteral("menu/1/3"), QString(), QString(), QString(), true, false, false},
                              QJsonArray{QStringLiteral("menu/1/4"), QString(), QStringLiteral("3 clips"), QString(), false, false, false}};
        QTRY_COMPARE(callsOf(QStringLiteral("SetMenu")), (QList<QJsonArray>{QJsonArray{sent, true}}));

        control(QStringLiteral("Act"), {QStringLiteral("menu/1/2")});
        QTRY_COMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0).at(0).toInt(), 2);

        // A changed state keeps the entries' ids; a changed menu makes the old ones stale.
        QList<MenuEntry> unlocked = menu;
        unlocked[2].checked = false;
        indicator.setMenu(unlocked, false);
        QTRY_COMPARE(callsOf(QStringLiteral("SetMenu")).size(), 2);
        QCOMPARE(callsOf(QStringLiteral("SetMenu")).last().at(0).toArray().at(2).toArray().at(0).toString(), QStringLiteral("menu/1/2"));
        indicator.setMenu(unlocked.mid(0, 4), false);
        QTRY_COMPARE(callsOf(QStringLiteral("SetMenu")).size(), 3);
        for (const QString &name : {QStringLiteral("menu/1/0"), QStringLiteral("menu/2/9"), QStringLiteral("menu/2/x"), QStringLiteral("toggle"),
                                    QStringLiteral("menu/2/3")})
            control(QStringLiteral("Act"), {name});
        QTRY_COMPARE(chosen.size(), 2);
        QCOMPARE(chosen.at(1).at(0).toInt(), 3);

        m_fake.kill();
        m_fake.waitForFinished();
        QTRY_VERIFY(!m_shell->isAvailable());
        QVERIFY(startFake());
        QTRY_COMPARE(callsOf(QStringLiteral("SetMenu")).size(), 1);
        QCOMPARE(callsOf(QStringLiteral("SetMenu")).at(0).at(0).toArray().size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestGnomeShell)
#include "tst_gnomeshell.moc"
