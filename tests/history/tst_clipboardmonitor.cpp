/*
 * Drives ClipboardMonitor by hand against fake clipboard and front-window objects and checks what
 * lands in an unlocked HistoryStore. Each test builds a monitor with startedMonitor, changes the
 * fake clipboard, primary selection or front window, then calls tick() to make it look; tests that
 * follow change reports wait on the store's itemsChanged signal instead. init gives every test a
 * fresh temporary directory, settings file and a store unlocked through a fake key store and
 * presence check, with the editor window in front. Data-driven cases cover which form of a clip is
 * kept, which applications and secrets are skipped, the primary selection, and serving a recorded
 * clip after its owner quits.
 */
#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "history/UnlockGate.h"
#include "support/FakeDesktop.h"
#include "support/FakePlatform.h"
#include "support/TestImages.h"

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;

namespace {

using Formats = QList<std::pair<QString, QByteArray>>;


// Real encoded pictures of 7×5 and 4×3 pixels; the image rows check those sizes on the stored
// item.
const QByteArray png = encodedTestImage("PNG", 7, 5);
const QByteArray bmp = encodedTestImage("BMP", 4, 3);

// The front window set by init; recorded items are expected to carry its desktop id and name.
const FrontWindow editor{0x400001, QStringLiteral("org.example.Editor.desktop"), QStringLiteral("Editor")};
// Carries Tesmor's own desktop id, so clips made while it is in front are not recorded.
const FrontWindow tesmorWindow{0x400002, QString::fromLatin1(ownDesktopId), QStringLiteral("Tesmor")};

} // namespace

// Registering these types lets them travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(Formats)
Q_DECLARE_METATYPE(std::optional<tesmor::FrontWindow>)
Q_DECLARE_METATYPE(tesmor::FrontWindow)

class TestClipboardMonitor : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The fakes, worker pool and settings are declared before m_store, so they are destroyed after
    // it while the gate built in init still refers to them.
    FakeKeyStore m_keys;
    FakePresenceCheck m_presence;
    FakeBootClock m_boot;
    QThreadPool m_worker;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<HistoryStore> m_store;
    FakeClipboard m_clipboard;
    FakeActiveWindow m_front;

    // The monitor must be started before tick() sees anything; a clip already offered at start is
    // not recorded.
    std::unique_ptr<ClipboardMonitor> startedMonitor()
    {
        auto monitor = std::make_unique<ClipboardMonitor>(*m_store, m_clipboard, m_front);
        monitor->start();
        return monitor;
    }

private Q_SLOTS:
    void init()
    {
        // The QTemporaryDir lives for the whole test class, so each test wipes and recreates its
        // contents.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // A fresh key and one verified presence result are set before the gate is built, so the
        // unlock awaited below can succeed.
        m_keys.stored = VaultKey::generate();
        m_presence.results = {{PresenceCheck::Result::Outcome::verified, {}}};
        m_store = std::make_unique<HistoryStore>(m_dir.filePath(QStringLiteral("Tesmor")),
                                                 new UnlockGate(m_keys, m_presence, m_boot, *m_settings, &m_worker));
        // Blocks on the coroutine so every test starts with an unlocked store.
        QCoro::waitFor(m_store->unlockOnLaunch());
        QVERIFY(m_store->isUnlocked());
        m_front.window = editor;
    }

    // Drops the store before the next init wipes its directory.
    void cleanup() { m_store.reset(); }

    void recordsTheBestForm_data()
    {
        QTest::addColumn<Formats>("formats");
        QTest::addColumn<std::optional<FrontWindow>>("front");
        QTest::addColumn<QString>("expectedText"); // empty: an image, or nothing when no image either
        QTest::addColumn<QSize>("expectedImage");  // invalid: no image

        const QString text = QStringLiteral("text/plain");
        const QString uris = QStringLiteral("text/uri-list");
        const QString hint = QStringLiteral("x-kde-passwordManagerHint");
        const std::optional<FrontWindow> inFront = editor;
        QTest::newRow("plain text") << Formats{{text, "hello"}} << inFront << "hello" << QSize();
        QTest::newRow("text kept untrimmed") << Formats{{text, "  two words\n"}} << inFront << "  two words\n" << QSize();
        QTest::newRow("no front window") << Formats{{text, "orphan"}} << std::optional<FrontWindow>() << "orphan" << QSize();
        // Whitespace-only text counts as nothing.
        QTest::newRow("blank text") << Formats{{text, " \n\t "}} << inFront << "" << QSize();
        // Blank text gives way to the URL list, whose first entry is kept without its CRLF.
        QTest::newRow("blank text with a URL list") << Formats{{text, "  "}, {uris, "https://example.org/a?b=c\r\n"}}
                                                    << inFront << "https://example.org/a?b=c" << QSize();
        // The comment line is skipped and only the first URL is kept, still percent-encoded.
        QTest::newRow("file URL, percent-encoded") << Formats{{uris, "# comment\r\nfile:///tmp/a%20b.txt\r\nfile:///tmp/c\r\n"}}
                                                   << inFront << "file:///tmp/a%20b.txt" << QSize();
        QTest::newRow("image wins over text") << Formats{{text, "caption"}, {QStringLiteral("image/png"), png}} << inFront
                                              << "" << QSize(7, 5);
        // A decodable BMP is stored re-encoded as PNG.
        QTest::newRow("BMP becomes PNG") << Formats{{QStringLiteral("image/bmp"), bmp}} << inFront << "" << QSize(4, 3);
        QTest::newRow("undecodable image type falls to text")
            << Formats{{QStringLiteral("image/bmp"), "not a picture"}, {text, "fallback"}} << inFront << "fallback" << QSize();
        // A password-manager hint of secret drops the clip, while any other hint value leaves it
        // recorded.
        QTest::newRow("password manager secret") << Formats{{text, "hunter2"}, {hint, "secret"}} << inFront << "" << QSize();
        QTest::newRow("password manager, not secret") << Formats{{text, "user name"}, {hint, "plain"}} << inFront
                                                       << "user name" << QSize();
        QTest::newRow("Tesmor's own window in front") << Formats{{text, "from the overlay"}}
                                                      << std::optional<FrontWindow>(tesmorWindow) << "" << QSize();
        QTest::newRow("owner gone, nothing offered") << Formats{} << inFront << "" << QSize();
    }

    void recordsTheBestForm()
    {
        QFETCH(Formats, formats);
        QFETCH(std::optional<FrontWindow>, front);
        QFETCH(QString, expectedText);
        QFETCH(QSize, expectedImage);

        const auto monitor = startedMonitor();
        // Set after startedMonitor, so the row's front window, possibly none, is the one seen at
        // tick.
        m_front.window = front;
        m_clipboard.put(formats);
        monitor->tick();

        const QList<HistoryItem> &items = m_store->items();
        // An empty text with an invalid size marks the rows where nothing may be recorded.
        if (expectedText.isEmpty() && !expectedImage.isValid()) {
            QVERIFY(items.isEmpty());
            return;
        }
        QCOMPARE(items.size(), 1);
        const HistoryItem &item = items.first();
        // Items carry the front window's desktop id and name, or nothing when no window was in
        // front.
        QCOMPARE(item.bundleId, front ? std::optional(front->appId) : std::nullopt);
        QCOMPARE(item.appName, front ? std::optional(front->appName) : std::nullopt);
        if (expectedImage.isValid()) {
            QCOMPARE(item.kind, ClipKind::image);
            QCOMPARE(item.imageWidth, std::optional<qint64>(expectedImage.width()));
            QCOMPARE(item.imageHeight, std::optional<qint64>(expectedImage.height()));
            // Images are checked by their stored bytes: these must carry the PNG signature, and
            // the content hash covers them rather than the bytes offered.
            const QByteArray stored = m_store->imageData(item).value_or(QByteArray());
            QVERIFY(stored.startsWith("\x89PNG"));
            QCOMPARE(item.contentHash, contentHash(stored));
        } else {
            QCOMPARE(item.kind, ClipKind::text);
            QCOMPARE(item.textString(), expectedText);
            // Text hashes cover the UTF-8 bytes as kept, untrimmed.
            QCOMPARE(item.contentHash, contentHash(expectedText.toUtf8()));
        }
    }

    void duplicateMovesToTheFront()
    {
        const auto monitor = startedMonitor();
        m_clipboard.put({{QStringLiteral("text/plain"), "first"}});
        monitor->tick();
        const QUuid firstId = m_store->items().first().id;
        m_clipboard.put({{QStringLiteral("text/plain"), "second"}});
        monitor->tick();
        m_clipboard.put({{QStringLiteral("text/plain"), "first"}});
        monitor->tick();
        QCOMPARE(m_store->items().size(), 2);
        // Copying first again leaves two items, the original moved to the front under its old id
        // rather than added anew.
        QCOMPARE(m_store->items().first().id, firstId);
    }

    void onlyTheLastOfSeveralChangesBetweenTicks()
    {
        const auto monitor = startedMonitor();
        m_clipboard.put({{QStringLiteral("text/plain"), "one"}});
        m_clipboard.put({{QStringLiteral("text/plain"), "two"}});
        m_clipboard.put({{QStringLiteral("text/plain"), "three"}});
        monitor->tick();
        // The clipboard is read as it stands at tick, so contents replaced before it are never
        // recorded.
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().text, std::optional(QStringLiteral("three")));
    }

    void nothingBeforeStartAndNoReadWithoutChange()
    {
        ClipboardMonitor monitor(*m_store, m_clipboard, m_front);
        m_clipboard.put({{QStringLiteral("text/plain"), "before start"}});
        monitor.start();
        // Reads are counted after start, so the two ticks with no change must not read the
        // clipboard at all.
        const int reads = m_clipboard.reads();
        monitor.tick();
        monitor.tick();
        QVERIFY(m_store->items().isEmpty());
        QCOMPARE(m_clipboard.reads(), reads);
    }

    void ownWriteWithMarksIsSkippedNextCopyIsNot()
    {
        const auto monitor = startedMonitor();
        m_clipboard.write(new QMimeData);
        // Both marks at the current count tell the monitor that this change is Tesmor's own write.
        monitor->setLastChangeCount(m_clipboard.changeCount());
        monitor->setSuppressUntilCount(m_clipboard.changeCount());
        monitor->tick();
        // A write whose tick had not come yet: the count moved but is still under the mark.
        auto *pasted = new QMimeData;
        pasted->setText(QStringLiteral("pasted back"));
        m_clipboard.write(pasted);
        // The suppress mark is raised to the new count before tick runs, so the pending change is
        // skipped though it is newer than the last count seen.
        monitor->setSuppressUntilCount(m_clipboard.changeCount());
        monitor->tick();
        QVERIFY(m_store->items().isEmpty());

        m_clipboard.put({{QStringLiteral("text/plain"), "copied later"}});
        monitor->tick();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().text, std::optional(QStringLiteral("copied later")));
    }

    // Changes are followed as the clipboard reports them, each looked at on the event loop: Tesmor's
    // own write reports its change from inside write(), before its mark is set, and is still skipped.
    void reportedChangesAreRecordedOwnWritesAreNot()
    {
        auto monitor = startedMonitor();
        // isWatching means the monitor follows the clipboard's change reports, so no tick is
        // called; wait runs the event loop until itemsChanged fires.
        QVERIFY(monitor->isWatching());
        QSignalSpy recorded(m_store.get(), &HistoryStore::itemsChanged);
        m_clipboard.put({{QStringLiteral("text/plain"), "reported"}});
        QVERIFY(recorded.wait(5000));

        auto *own = new QMimeData;
        own->setText(QStringLiteral("written by Tesmor"));
        // writeOwnClip marks the write on the monitor, and the change report made inside write
        // must still be skipped.
        writeOwnClip(m_clipboard, own, monitor.get());
        m_clipboard.put({{QStringLiteral("text/plain"), "reported later"}});
        QVERIFY(recorded.wait(5000));
        QCOMPARE(m_store->items().size(), 2);
        QCOMPARE(m_store->items().first().text, std::optional(QStringLiteral("reported later")));

        // A monitor that is gone is no longer told.
        monitor.reset();
        // After reset the monitor gets no more change reports, so processing events records
        // nothing.
        m_clipboard.put({{QStringLiteral("text/plain"), "after the monitor"}});
        QCoreApplication::processEvents();
        QCOMPARE(m_store->items().size(), 2);
    }

    // An ignored application's clip is not read at all: the clipboard is never asked for it.
    void ignoredApplicationsAreNotRead_data()
    {
        QTest::addColumn<QVariant>("setting"); // invalid: absent, the defaults apply
        QTest::addColumn<FrontWindow>("front");
        QTest::addColumn<bool>("ignored");

        const QVariant defaults;
        const FrontWindow keepass{1, QStringLiteral("org.keepassxc.KeePassXC.desktop"), QStringLiteral("KeePassXC")};
        const FrontWindow bitwardenClass{2, QStringLiteral("Bitwarden"), QStringLiteral("Bitwarden")};
        const FrontWindow seahorse{3, QStringLiteral("org.gnome.seahorse.Application.desktop"), QStringLiteral("Passwords and Keys")};
        const FrontWindow waylandAppId{4, QStringLiteral("com.example.Vault"), QStringLiteral("com.example.Vault")};
        QTest::newRow("default: KeePassXC by desktop id") << defaults << keepass << true;
        QTest::newRow("default: Bitwarden by window class") << defaults << bitwardenClass << true;
        QTest::newRow("default: Seahorse by desktop id") << defaults << seahorse << true;
        QTest::newRow("default: an editor is read") << defaults << editor << false;
        // Custom entries match regardless of case.
        QTest::newRow("own list, app id, other case") << QVariant(QStringList{QStringLiteral("COM.EXAMPLE.VAULT")}) << waylandAppId
                                                     << true;
        // "editor" matches the Editor part of org.example.Editor.desktop, while the partial "Edit"
        // below does not.
        QTest::newRow("own list by last part of the id") << QVariant(QStringList{QStringLiteral("editor")}) << editor << true;
        // A custom list replaces the defaults entirely, and an empty list, unlike an absent one,
        // ignores nothing.
        QTest::newRow("own list replaces the defaults") << QVariant(QStringList{QStringLiteral("editor")}) << keepass << false;
        QTest::newRow("empty list ignores nothing") << QVariant(QStringList{}) << keepass << false;
        QTest::newRow("a part of a name is no match") << QVariant(QStringList{QStringLiteral("Edit")}) << editor << false;
    }

    void ignoredApplicationsAreNotRead()
    {
        QFETCH(QVariant, setting);
        QFETCH(FrontWindow, front);
        QFETCH(bool, ignored);

        // Rows with an invalid setting leave the key unset so the built-in defaults apply.
        if (setting.isValid())
            m_settings->setValue(ClipboardMonitor::ignoreAppsKey, setting);
        const auto monitor = startedMonitor();
        monitor->setSettings(m_settings.get());
        m_front.window = front;
        // A clipboard that reads offers at once (Wayland) asks the monitor first.
        QCOMPARE(m_clipboard.mayRead(), !ignored);
        const int reads = m_clipboard.reads();
        m_clipboard.put({{QStringLiteral("text/plain"), "a password"}});
        monitor->tick();
        QCOMPARE(m_store->items().size(), ignored ? 0 : 1);
        // An ignored clip must not even be read, so the read count stays where it was.
        if (ignored)
            QCOMPARE(m_clipboard.reads(), reads);
    }

    void readGateGoesWithTheMonitor()
    {
        {
            const auto monitor = startedMonitor();
            // start installs the read gate on the clipboard, and destroying the monitor at the end
            // of this block removes it.
            QVERIFY(m_clipboard.hasReadGate());
        }
        QVERIFY(!m_clipboard.hasReadGate());
    }

    void imagesAreSkippedWhenTurnedOff()
    {
        m_settings->setValue(ClipboardMonitor::recordImagesKey, false);
        const auto monitor = startedMonitor();
        monitor->setSettings(m_settings.get());
        m_clipboard.put({{QStringLiteral("image/png"), png}});
        monitor->tick();
        QVERIFY(m_store->items().isEmpty());
        // A text offered beside the picture is still recorded.
        m_clipboard.put({{QStringLiteral("image/png"), png}, {QStringLiteral("text/plain"), "caption"}});
        monitor->tick();
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().text, std::optional(QStringLiteral("caption")));
    }

    // The primary selection is recorded only when the setting asks for it, under the clipboard's
    // rules: never read from an ignored application or Tesmor's own window, a secret not kept.
    void primarySelectionIsRecordedWhenAsked_data()
    {
        QTest::addColumn<QVariant>("setting"); // invalid: absent
        QTest::addColumn<FrontWindow>("front");
        QTest::addColumn<Formats>("selected");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("recorded"); // empty: nothing

        const FrontWindow keepass{1, QStringLiteral("org.keepassxc.KeePassXC.desktop"), QStringLiteral("KeePassXC")};
        const Formats words{{QStringLiteral("text/plain"), "selected words"}};
        // The read column says whether the selection is fetched at all; a marked secret is read
        // yet not kept.
        QTest::newRow("off by default") << QVariant() << editor << words << false << "";
        QTest::newRow("turned off") << QVariant(false) << editor << words << false << "";
        QTest::newRow("on") << QVariant(true) << editor << words << true << "selected words";
        QTest::newRow("on, ignored application in front") << QVariant(true) << keepass << words << false << "";
        QTest::newRow("on, Tesmor's window in front") << QVariant(true) << tesmorWindow << words << false << "";
        QTest::newRow("on, marked secret")
            << QVariant(true) << editor
            << Formats{{QStringLiteral("text/plain"), "hunter2"}, {QStringLiteral("x-kde-passwordManagerHint"), "secret"}}
            << true << "";
    }

    void primarySelectionIsRecordedWhenAsked()
    {
        QFETCH(QVariant, setting);
        QFETCH(FrontWindow, front);
        QFETCH(Formats, selected);
        QFETCH(bool, read);
        QFETCH(QString, recorded);

        // Rows with an invalid setting leave the key absent, so the default, off, applies.
        if (setting.isValid())
            m_settings->setValue(ClipboardMonitor::recordPrimarySelectionKey, setting);
        const auto monitor = startedMonitor();
        monitor->setSettings(m_settings.get());
        m_front.window = front;
        // A clipboard that reads each selection as it is offered (Wayland) asks the monitor first.
        QCOMPARE(m_clipboard.mayReadSelection(), read);
        const int reads = m_clipboard.reads();
        const int selectionReads = m_clipboard.selectionReads();
        m_clipboard.putSelection(selected);
        monitor->tick();
        // The selection is read only when allowed, and reading it never counts as a clipboard read
        // because the clipboard itself did not change.
        QCOMPARE(m_clipboard.selectionReads() > selectionReads, read);
        QCOMPARE(m_clipboard.reads(), reads); // the clipboard itself did not change
        if (recorded.isEmpty()) {
            QVERIFY(m_store->items().isEmpty());
            return;
        }
        QCOMPARE(m_store->items().size(), 1);
        QCOMPARE(m_store->items().first().text, std::optional(recorded));
        // A recorded selection carries the front application's name like a clipboard clip.
        QCOMPARE(m_store->items().first().appName, std::optional(front.appName));
    }

    // A selection recorded after a clip does not hide that clip once its owner quits, and the
    // setting applies from the next change on.
    void selectionBesideTheClipboard()
    {
        m_settings->setValue(ClipboardMonitor::recordPrimarySelectionKey, false);
        const auto monitor = startedMonitor();
        monitor->setSettings(m_settings.get());
        // Selected while the setting is off, so it is never recorded, not even at the later tick.
        m_clipboard.putSelection({{QStringLiteral("text/plain"), "selected while off"}});
        monitor->tick();
        // Changed on the settings object the monitor already holds, without another setSettings
        // call, and applied from the next change.
        m_settings->setValue(ClipboardMonitor::recordPrimarySelectionKey, true);
        m_clipboard.put({{QStringLiteral("text/plain"), "copied"}});
        m_clipboard.putSelection({{QStringLiteral("text/plain"), "selected"}});
        monitor->tick();
        QCOMPARE(m_store->items().size(), 2);
        // The selection, recorded after the clip in the same tick, leads the history.
        QCOMPARE(m_store->items().first().text, std::optional(QStringLiteral("selected")));

        m_clipboard.put(Formats{}); // the clipboard's owner quit
        monitor->tick();
        // The clip is served, though the selection leads the history, and not recorded again.
        QCOMPARE(m_clipboard.contents()->data(QStringLiteral("text/plain")), QByteArray("copied"));
        monitor->tick();
        QCOMPARE(m_store->items().size(), 2);
        // The selection read gate stays in place after the clip is served.
        QVERIFY(m_clipboard.hasSelectionReadGate());
    }

    // The program that offered the clip quits: Tesmor offers the recorded clip itself, without
    // recording it twice. A clip that was not recorded is not brought back.
    void recordedClipOutlivesItsOwner_data()
    {
        QTest::addColumn<Formats>("copied");
        QTest::addColumn<FrontWindow>("front");
        QTest::addColumn<bool>("served");
        const FrontWindow keepass{1, QStringLiteral("org.keepassxc.KeePassXC.desktop"), QStringLiteral("KeePassXC")};
        QTest::newRow("text") << Formats{{QStringLiteral("text/plain"), "copy me"}} << editor << true;
        QTest::newRow("image") << Formats{{QStringLiteral("image/png"), png}} << editor << true;
        QTest::newRow("ignored application") << Formats{{QStringLiteral("text/plain"), "secret"}} << keepass << false;
        QTest::newRow("marked secret") << Formats{{QStringLiteral("text/plain"), "secret"},
                                                  {QStringLiteral("x-kde-passwordManagerHint"), "secret"}}
                                       << editor << false;
    }

    void recordedClipOutlivesItsOwner()
    {
        QFETCH(Formats, copied);
        QFETCH(FrontWindow, front);
        QFETCH(bool, served);

        // An earlier clip that must not come back in place of one that was not recorded.
        const auto monitor = startedMonitor();
        // A recorded earlier clip under the editor, so a case that should serve nothing would show
        // it coming back.
        m_clipboard.put({{QStringLiteral("text/plain"), "earlier"}});
        monitor->tick();
        m_front.window = front;
        m_clipboard.put(copied);
        monitor->tick();
        const qsizetype recorded = m_store->items().size();

        m_clipboard.put(Formats{}); // the owner quit
        monitor->tick();
        const QMimeData *now = m_clipboard.contents();
        QVERIFY(now);
        if (!served) {
            // A clip that was not recorded leaves an empty offer rather than the earlier clip.
            QVERIFY(now->formats().isEmpty());
            return;
        }
        const auto [format, bytes] = copied.first();
        // The served offer carries the row's first format with the same bytes.
        QCOMPARE(now->data(format), bytes);
        // Tesmor's own offer is no new clip.
        monitor->tick();
        // Any change report from Tesmor's own offer is handled here and must not add an item.
        QCoreApplication::processEvents();
        QCOMPARE(m_store->items().size(), recorded);
        // Once served, a second owner change with nothing offered does not bring it back again.
        m_clipboard.put(Formats{});
        monitor->tick();
        // After serving once, a second empty offer stays empty.
        QVERIFY(m_clipboard.contents()->formats().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestClipboardMonitor)
#include "tst_clipboardmonitor.moc"
