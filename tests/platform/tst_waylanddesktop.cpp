// A Wayland session on the headless compositors of the test peers. The clipboard over
// data-control, on sway: clips that other
// Wayland programs (wl-copy, a second connection) make are recorded by the clipboard monitor
// without Tesmor having the focus; Tesmor's own writes reach other programs and are not counted
// twice; a password manager's secret is not even read. On weston, which has no data-control,
// nothing of other programs is seen and writing still works. `tesmor --version` names the backend
// the session gets. Text selected in another program is recorded once the selection rests, when
// asked for; nothing is read while an ignored application is in front.
#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "platform/null/NullDesktop.h"
#include "platform/wayland/WaylandActiveWindow.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeySender.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/xdg/XdgDesktopEntries.h"
#include "support/FakeMachine.h"
#include "support/CommandRun.h"
#include "support/PasteTarget.h"
#include "support/Peers.h"
#include "support/ProcessMemory.h"
#include "support/TestImages.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <array>

using namespace tesmor;

using Formats = QList<std::pair<QString, QString>>;

namespace {

// Another program's clip that counts the reads it serves in `reads`, which outlives it (the
// compositor ends a source as soon as another one replaces it).
class CountingData final : public QMimeData {
public:
    // Binding the counter by reference lets the test read it after the compositor has ended this
    // source. setText makes the clip offer plain text like any other text clip.
    CountingData(const QString &text, int &reads) : m_reads(reads) { setText(text); }

protected:
    // Each request for data adds one to the counter, whatever the format or type, and then hands
    // back the stored value unchanged. A count of zero therefore proves that no data was fetched
    // from this clip.
    QVariant retrieveData(const QString &format, QMetaType type) const override
    {
        ++m_reads;
        return QMimeData::retrieveData(format, type);
    }

private:
    // The reference can be bumped from the const retrieveData. The int it names must outlive every
    // read the compositor may still ask for.
    int &m_reads;
};

} // namespace

// QTest runs the private slots as test functions in declaration order, each X_data slot feeding
// rows to X, with cleanup after every function and row. m_dir stays for the whole run, so files
// and settings placed in it can outlive a single test.
class TestWaylandDesktop : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Each entry is parented to this object. They are killed and deleted in cleanup, so a wl-copy
    // from one test cannot keep owning the clipboard into the next.
    QList<QProcess *> m_programs; // ended at cleanup

    // wl-copy serving `bytes` as `type` until another program takes the clipboard.
    void copyWithWlCopy(const QString &type, const QByteArray &bytes)
    {
        // --foreground keeps wl-copy as this child, so cleanup can end it. The bytes go in on
        // stdin, and closing the write channel marks their end.
        auto *copy = new QProcess(this);
        m_programs.append(copy);
        copy->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--type"), type});
        // A failed QVERIFY returns from this helper only, but QTest still records the failure for
        // the running test.
        QVERIFY(copy->waitForStarted());
        copy->write(bytes);
        copy->closeWriteChannel();
    }

    // This process's environment for a Qt program on the session's compositor.
    static QProcessEnvironment onWayland()
    {
        // The system environment is read at call time, so the WAYLAND_DISPLAY each test sets with
        // qputenv beforehand reaches the child.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        return environment;
    }

    // Reads the clipboard, or the primary selection when asked, as another program sees it.
    // --no-newline keeps the output byte-exact for the comparisons.
    static QByteArray pasteWithWlPaste(const QString &type, bool primary = false)
    {
        QProcess paste;
        // Waiting on the spy runs this process's event loop. That lets a clip this same process
        // owns be served to wl-paste while it runs.
        QSignalSpy finished(&paste, &QProcess::finished);
        QStringList arguments{QStringLiteral("--no-newline"), QStringLiteral("--type"), type};
        if (primary)
            arguments.append(QStringLiteral("--primary"));
        paste.start(QStringLiteral("wl-paste"), arguments);
        // After 10 s wl-paste is killed and reaped, and whatever it printed (possibly nothing) is
        // returned, so a stuck read fails a comparison instead of hanging.
        if (!finished.wait(10'000))
            paste.kill();
        paste.waitForFinished();
        return paste.readAllStandardOutput();
    }

private Q_SLOTS:
    // Each row pairs the offered MIME types with the expected list of (type read, type kept as)
    // pairs, in the order formatsToRead must return them.
    void formatsToRead_data()
    {
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<Formats>("read");
        const QString hint = QStringLiteral("x-kde-passwordManagerHint");
        const QString text = QStringLiteral("text/plain");
        const QString utf8 = QStringLiteral("text/plain;charset=utf-8");
        const QString png = QStringLiteral("image/png");
        const QString jpeg = QStringLiteral("image/jpeg");
        const QString uris = QStringLiteral("text/uri-list");
        // The hint comes first although offered last. Of the two text types only the UTF-8 one is
        // read, and it is kept as text/plain.
        QTest::newRow("hint first, one text type kept as plain text")
            << QStringList{text, utf8, hint} << Formats{{hint, hint}, {utf8, text}};
        // Only one image type is read, and PNG wins even when offered after JPEG.
        QTest::newRow("PNG before another image type") << QStringList{jpeg, png} << Formats{{png, png}};
        // Without PNG the other image type is kept under its own name, and UTF8_STRING becomes
        // text/plain. The result runs image, text, URL list whatever the offered order.
        QTest::newRow("another image type, text, URL list")
            << QStringList{uris, QStringLiteral("UTF8_STRING"), jpeg}
            << Formats{{jpeg, jpeg}, {QStringLiteral("UTF8_STRING"), text}, {uris, uris}};
        // A type that matches nothing yields an empty list.
        QTest::newRow("nothing of use") << QStringList{QStringLiteral("application/x-private")} << Formats{};
    }

    void formatsToRead()
    {
        QFETCH(QStringList, offered);
        QFETCH(Formats, read);
        // formatsToRead is static and takes no connection, so this test needs no compositor peer.
        QCOMPARE(WaylandClipboard::formatsToRead(offered), read);
    }

    void clipsOfOtherProgramsAreRecordedOwnWritesAreNot()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        // Setting the variable in this process reaches connectToSession and every wl-copy or
        // wl-paste started later, which inherit it.
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        WaylandClipboard clipboard(connection.get());
        QVERIFY(clipboard.canMonitor());
        QCOMPARE(clipboard.protocolName(), QStringLiteral("wlr-data-control"));
        QCOMPARE(waylandMenuNote(clipboard), QStringLiteral("Desktop: Wayland (data-control)"));

        FakeMachine machine;
        const std::unique_ptr<HistoryStore> unlocked = machine.unlockedStore();
        HistoryStore &store = *unlocked;
        NullActiveWindow active;
        // The monitor is given the store, the clipboard and a window source. After start it
        // records when tick is called.
        ClipboardMonitor monitor(store, clipboard, active);
        monitor.start();
        // The spy is made after start, so it sees only changes caused by the clips below.
        QSignalSpy changed(&clipboard, &WaylandClipboard::changed);

        // Each case names the type offered, its bytes, and what the newest history item must show.
        // text is checked for text clips and width for images.
        struct Clip {
            QString type;
            QByteArray bytes;
            ClipKind kind;
            QString text;
            qint64 width;
        };
        const QList<Clip> clips{
            {QStringLiteral("text/plain;charset=utf-8"), "copied by wl-copy ✓", ClipKind::text,
             QStringLiteral("copied by wl-copy ✓"), 0},
            {QStringLiteral("image/png"), encodedTestImage("PNG", 12, 8), ClipKind::image, {}, 12},
            {QStringLiteral("image/bmp"), encodedTestImage("BMP", 5, 6), ClipKind::image, {}, 5},
            // wl-copy offers text types as plain text too: this one comes from another client
            // that offers the URL list alone.
            {QStringLiteral("text/uri-list"), "file:///tmp/two%20words.txt\r\n", ClipKind::text,
             QStringLiteral("file:///tmp/two%20words.txt"), 0},
        };
        const std::unique_ptr<WaylandConnection> otherConnection = WaylandConnection::connectToSession();
        QVERIFY(otherConnection);
        WaylandClipboard otherProgram(otherConnection.get());
        // The four clips go out one after another, each recorded before the next. That proves
        // every one is read while another connection or process owns the clipboard.
        for (const Clip &clip : clips) {
            // Clearing the spy makes the wait below stand for this clip's change alone.
            changed.clear();
            // This clip goes through a second data-control connection offering only the URL list.
            // wl-copy would add plain text to it.
            if (clip.type == QLatin1String("text/uri-list")) {
                auto *uris = new QMimeData;
                uris->setData(clip.type, clip.bytes);
                otherProgram.write(uris);
            } else {
                copyWithWlCopy(clip.type, clip.bytes);
            }
            QVERIFY2(changed.wait(10'000), qPrintable(clip.type));
            // tick is driven by hand here, so the item is stored before the check that follows.
            monitor.tick();
            QVERIFY2(!store.items().isEmpty(), qPrintable(clip.type));
            // The newest item comes first, so after each clip first() is the one just copied. For
            // the URL list the trailing CR LF is gone from the kept text.
            const HistoryItem &item = store.items().first();
            QCOMPARE(item.kind, clip.kind);
            if (clip.kind == ClipKind::text)
                QCOMPARE(item.textString(), clip.text);
            else
                QCOMPARE(item.imageWidth.value_or(0), clip.width);
        }
        // Four clips give four items: none is merged or dropped.
        QCOMPARE(store.items().size(), 4);

        // Tesmor's own write: counted at once, readable by other programs, its echo not counted.
        const quint64 before = clipboard.changeCount();
        auto *own = new QMimeData;
        own->setText(QStringLiteral("written by Tesmor"));
        clipboard.write(own);
        // The count rises by exactly one as soon as write returns, before any event comes back
        // from the compositor.
        QCOMPARE(clipboard.changeCount(), before + 1);
        // The monitor is told of the write as the program itself would, so the compositor's echo
        // of it is not recorded as new.
        monitor.setLastChangeCount(clipboard.changeCount());
        monitor.setSuppressUntilCount(clipboard.changeCount());
        // Both the MIME name and the X11-style UTF8_STRING name return the same text from this
        // process's source.
        QCOMPARE(pasteWithWlPaste(QStringLiteral("text/plain")), QByteArray("written by Tesmor"));
        QCOMPARE(pasteWithWlPaste(QStringLiteral("UTF8_STRING")), QByteArray("written by Tesmor"));
        // Serving reads to other programs leaves the count alone.
        QCOMPARE(clipboard.changeCount(), before + 1);
        monitor.tick();
        // The tick after the echo adds nothing, so the store still holds the four clips.
        QCOMPARE(store.items().size(), 4);

        // A password manager's secret, set by another client: only its mark is read.
        auto *secret = new QMimeData;
        secret->setText(QStringLiteral("hunter2"));
        secret->setData(QStringLiteral("x-kde-passwordManagerHint"), "secret");
        changed.clear();
        otherProgram.write(secret);
        QVERIFY(changed.wait(10'000));
        // What this side holds for the secret has no text/plain. As the first formatsToRead row
        // shows, only the hint is read.
        QVERIFY(clipboard.contents());
        QVERIFY(!clipboard.contents()->hasFormat(QStringLiteral("text/plain")));
        monitor.tick();
        // Nothing is added, and the newest item is still the URL list from before.
        QCOMPARE(store.items().size(), 4);
        QCOMPARE(store.items().first().text, std::optional(QStringLiteral("file:///tmp/two%20words.txt")));

        // The clipboard emptied (its owner gone) counts as a change with nothing to record.
        changed.clear();
        // execute blocks until wl-copy has cleared the clipboard. The wait then sees the change,
        // and contents() becomes null.
        QProcess::execute(QStringLiteral("wl-copy"), {QStringLiteral("--clear")});
        QVERIFY(changed.wait(10'000));
        QVERIFY(!clipboard.contents());
    }

    // Another program's clip is read up to the history's limit and a byte: a larger one is
    // dropped as it comes, and the memory it would take is never taken.
    void clipsOverTheLimitAreNotKept_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("kept");
        // Rows test the exact edge (limit kept, limit plus one dropped) and a size far above it,
        // for text and for an image type.
        const qint64 textLimit = ClipboardMonitor::maxTextBytes;
        QTest::newRow("text at the limit") << QStringLiteral("text/plain;charset=utf-8") << textLimit << true;
        QTest::newRow("text a byte over") << QStringLiteral("text/plain;charset=utf-8") << textLimit + 1 << false;
        QTest::newRow("200 MiB of text") << QStringLiteral("text/plain;charset=utf-8") << qint64(200) * 1024 * 1024 << false;
        QTest::newRow("200 MiB offered as an image") << QStringLiteral("image/png") << qint64(200) * 1024 * 1024 << false;
    }

    void clipsOverTheLimitAreNotKept()
    {
        QFETCH(QString, type);
        QFETCH(qint64, size);
        QFETCH(bool, kept);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        WaylandClipboard clipboard(connection.get());
        QVERIFY(clipboard.canMonitor());
        // The clipboard is given the same caps the monitor and store use, so it can stop reading
        // at them.
        clipboard.setReadLimits(ClipboardMonitor::maxTextBytes, HistoryStore::maxImageBytes);
        const QString file = m_dir.filePath(QStringLiteral("large-clip"));
        // The clip's bytes are a file of size 'x' bytes, made before memory is measured.
        QVERIFY(ProcessMemory::writeFilled(file, size, 'x'));

        // The peak is reset and the current resident size taken, so VmHWM later measures only the
        // growth while this clip is offered and read.
        QVERIFY(ProcessMemory::resetPeak());
        const qint64 before = ProcessMemory::kib("VmRSS");
        QSignalSpy changed(&clipboard, &WaylandClipboard::changed);
        auto *copy = new QProcess(this);
        m_programs.append(copy);
        // wl-copy reads the file itself, so the large data never passes through this process on
        // its way in.
        copy->setStandardInputFile(file);
        copy->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--type"), type});
        // A long timeout allows for wl-copy taking in hundreds of MiB.
        QVERIFY(changed.wait(60'000));
        const QMimeData *contents = clipboard.contents();
        // Text types are kept as text/plain, as in the formatsToRead rows, and images keep their
        // own type.
        const QString keptAs = type.startsWith(QLatin1String("text/")) ? QStringLiteral("text/plain") : type;
        // A null contents and contents lacking the type both count as dropped.
        QCOMPARE(contents && contents->hasFormat(keptAs), kept);
        if (kept)
            QCOMPARE(contents->data(keptAs).size(), size);
        // Both readings are in KiB, so grown is the peak's rise in KiB.
        const qint64 grown = ProcessMemory::kib("VmHWM") - before;
        // What the type may take, once kept and once in the parts it came in (which the address
        // sanitizer holds on to a while after they are freed), and some room: far below 200 MiB.
        const qint64 limit = type.startsWith(QLatin1String("image/")) ? HistoryStore::maxImageBytes : ClipboardMonitor::maxTextBytes;
        // The bound is twice the limit in KiB plus 16 MiB of room. With a 10 MiB limit it would be
        // 2 × 10240 + 16384 = 36864 KiB, about 36 MiB.
        QVERIFY2(grown < 2 * limit / 1024 + 16 * 1024, qPrintable(QStringLiteral("%1 KiB more at the peak").arg(grown)));
        // Removing the file at once keeps a 200 MiB file from staying in m_dir for later rows.
        QFile::remove(file);
    }

    void activeToplevelReactivationAndPasteKeys()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        XdgDesktopEntries entries;
        WaylandActiveWindow active(*connection, entries);
        WaylandKeySender keys(*connection);
        WaylandClipboard clipboard(connection.get());
        // On sway both the foreign-toplevel view and the virtual keyboard must be offered, or
        // nothing below can work.
        QVERIFY(active.isOffered());
        QVERIFY(keys.canSend());

        // The target's app_id names its desktop entry by id (no StartupWMClass).
        const QString applications = m_dir.filePath(QStringLiteral("data/applications"));
        QVERIFY(QDir().mkpath(applications));
        QFile entry(applications + QStringLiteral("/paste_target.desktop"));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        // Without StartupWMClass, the only link from window to entry is the file name matching the
        // app id.
        entry.write("[Desktop Entry]\nType=Application\nName=Paste Target\nExec=paste_target\n");
        entry.close();
        // XDG_DATA_HOME points at m_dir/data before any target window opens, and it stays set in
        // this process for the tests after this one.
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));

        PasteTarget first(onWayland());
        QVERIFY(first.window());
        // QTRY_VERIFY polls with the event loop running until the compositor reports the new
        // toplevel, up to the default five seconds.
        QTRY_VERIFY(active.front().has_value());
        const FrontWindow firstWindow = *active.front();
        // The app id is reported as the desktop file id, and the name comes from that file's Name
        // key.
        QCOMPARE(firstWindow.appId, QStringLiteral("paste_target.desktop"));
        QCOMPARE(firstWindow.appName, QStringLiteral("Paste Target"));
        PasteTarget second(onWayland());
        QVERIFY(second.window());
        // The second window must take the front before the first is reactivated, or the activation
        // below would prove nothing.
        QTRY_VERIFY(active.front().value_or(FrontWindow()).windowId != firstWindow.windowId);

        // The previous toplevel gets the keyboard back, and the paste keys reach it.
        QVERIFY(active.activate(firstWindow.windowId));
        // activate returning true only means the request went out. The front window changes once
        // the compositor reports it, hence the polling.
        QTRY_COMPARE(active.front().value_or(FrontWindow()).windowId, firstWindow.windowId);
        auto *record = new QMimeData;
        record->setText(QStringLiteral("pasted by the virtual keyboard"));
        clipboard.write(record);
        // Control+V goes to whichever window has the keyboard, which is the first target after the
        // reactivation.
        keys.sendChord(KeySender::control, Qt::Key_V);
        // The event loop runs while waiting: the target reads the clipboard from Tesmor.
        QTRY_COMPARE_WITH_TIMEOUT(first.text(), QStringLiteral("pasted by the virtual keyboard"), 10'000);
        // The second target stays empty, so the keys reached only the reactivated window.
        QVERIFY(second.text().isEmpty());
    }

    // What a terminal pastes with Shift+Insert: set over data-control without any focus, beside the
    // regular clipboard, which keeps its own contents; another program's selection is no clipboard change.
    void primarySelectionForTerminals()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        WaylandClipboard clipboard(connection.get());
        // On sway this clipboard sets the primary selection itself, over data-control.
        QVERIFY(clipboard.writesPrimaryItself());
        auto *regular = new QMimeData;
        regular->setText(QStringLiteral("on the clipboard"));
        clipboard.write(regular);
        // The count is taken after the regular write, so the checks at the end show the selections
        // added nothing to it.
        const quint64 count = clipboard.changeCount();

        auto *selection = new QMimeData;
        selection->setText(QStringLiteral("for the terminal \u2014 pasted"));
        clipboard.writeSelection(selection);
        // The em dash comes back as UTF-8 bytes, so the selection kept non-ASCII text intact.
        QCOMPARE(pasteWithWlPaste(QStringLiteral("text/plain;charset=utf-8"), true), QStringLiteral("for the terminal \u2014 pasted").toUtf8());
        // The regular clipboard still returns its own text after the selection was set.
        QCOMPARE(pasteWithWlPaste(QStringLiteral("text/plain")), QByteArray("on the clipboard"));

        QSignalSpy changed(&clipboard, &WaylandClipboard::changed);
        auto *copy = new QProcess(this);
        m_programs.append(copy);
        // Given as an argument, the text needs no stdin. --primary makes this wl-copy own the
        // selection, not the clipboard.
        copy->start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("--primary"),
                                                QStringLiteral("another program's selection")});
        // Polling covers the time wl-copy needs to take the selection.
        QTRY_COMPARE(pasteWithWlPaste(QStringLiteral("text/plain"), true), QByteArray("another program's selection"));
        QCOMPARE(clipboard.changeCount(), count);
        QVERIFY(changed.isEmpty());
    }

    // With the setting on, another program's selection is recorded once it rests: the steps of a
    // drag before it are never read, and Tesmor's own selection is not recorded.
    void primarySelectionIsRecordedOnceItRests()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        WaylandClipboard clipboard(connection.get());
        FakeMachine machine;
        // The setting is written before the monitor gets the settings object, so it is on from the
        // start.
        machine.settings.setValue(ClipboardMonitor::recordPrimarySelectionKey, true);
        const std::unique_ptr<HistoryStore> store = machine.unlockedStore();
        NullActiveWindow active;
        ClipboardMonitor monitor(*store, clipboard, active);
        monitor.setSettings(&machine.settings);
        monitor.start();
        // No tick is called in this test. Recording is seen only through the store's itemsChanged.
        QSignalSpy recorded(store.get(), &HistoryStore::itemsChanged);

        const std::unique_ptr<WaylandConnection> otherConnection = WaylandConnection::connectToSession();
        QVERIFY(otherConnection);
        WaylandClipboard otherProgram(otherConnection.get());
        // The steps reach Tesmor together, as a quick drag's do.
        const QStringList steps{QStringLiteral("s"), QStringLiteral("sel"), QStringLiteral("selected text")};
        // Each step counts into its own slot, so the reads of each step can be told apart.
        std::array<int, 3> reads{};
        // The three writes run back to back with no event loop between them, so they reach the
        // compositor and the monitor together.
        for (qsizetype step = 0; step < steps.size(); ++step)
            otherProgram.writeSelection(new CountingData(steps[step], reads[step]));
        QVERIFY(recorded.wait(10'000));
        QCOMPARE(store->items().size(), 1);
        QCOMPARE(store->items().first().text, std::optional(QStringLiteral("selected text")));
        // Neither earlier step served any read. Only the resting last one was fetched.
        QCOMPARE(reads[0] + reads[1], 0);
        QVERIFY(reads[2] > 0);

        auto *own = new QMimeData;
        own->setText(QStringLiteral("Tesmor's own selection"));
        clipboard.writeSelection(own);
        // Waiting until wl-paste sees the selection gives the monitor time to see it as well
        // before the next one replaces it.
        QTRY_COMPARE(pasteWithWlPaste(QStringLiteral("text/plain"), true), QByteArray("Tesmor's own selection"));
        // reads[0] is reused here: its earlier value was zero.
        otherProgram.writeSelection(new CountingData(QStringLiteral("selected later"), reads[0]));
        QVERIFY(recorded.wait(10'000));
        // Two items, not three: this program's own selection in between was not recorded.
        QCOMPARE(store->items().size(), 2);
        QCOMPARE(store->items().first().text, std::optional(QStringLiteral("selected later")));
        // Only selections were written in this test, so the clipboard change count stays at zero.
        QCOMPARE(clipboard.changeCount(), quint64(0)); // the clipboard itself never changed
    }

    // A clip offered while an ignored application (by its app id) is in front is not read at all:
    // the program that offers it counts the reads it serves.
    void ignoredApplicationInFrontIsNotRead_data()
    {
        QTest::addColumn<QStringList>("ignoreApps");
        QTest::addColumn<bool>("ignored");
        // The first row lists "paste_target" among other apps; the second lists only an unrelated
        // app, so the same clip must be read and recorded.
        QTest::newRow("ignored by its app id") << QStringList{QStringLiteral("KeePassXC"), QStringLiteral("paste_target")} << true;
        QTest::newRow("another application ignored") << QStringList{QStringLiteral("KeePassXC")} << false;
    }

    void ignoredApplicationInFrontIsNotRead()
    {
        QFETCH(QStringList, ignoreApps);
        QFETCH(bool, ignored);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        XdgDesktopEntries entries;
        WaylandActiveWindow active(*connection, entries);
        WaylandClipboard clipboard(connection.get());
        FakeMachine machine;
        machine.settings.setValue(ClipboardMonitor::ignoreAppsKey, ignoreApps);
        const std::unique_ptr<HistoryStore> store = machine.unlockedStore();
        ClipboardMonitor monitor(*store, clipboard, active);
        monitor.setSettings(&machine.settings);
        monitor.start();

        PasteTarget front(onWayland());
        QVERIFY(front.window());
        // startsWith accepts the target whatever suffix its app id carries. The clip is offered
        // only once the target is known to be in front.
        QTRY_VERIFY(active.front().value_or(FrontWindow()).appId.startsWith(QLatin1String("paste_target")));

        const std::unique_ptr<WaylandConnection> ownerConnection = WaylandConnection::connectToSession();
        QVERIFY(ownerConnection);
        WaylandClipboard owner(ownerConnection.get());
        int reads = 0;
        QSignalSpy changed(&clipboard, &WaylandClipboard::changed);
        // A separate connection owns the clip, so every read of it is served, and counted, outside
        // the monitor's own objects.
        owner.write(new CountingData(QStringLiteral("copied while paste_target is in front"), reads));
        QVERIFY(changed.wait(10'000));
        // The tick after the change is where the monitor decides whether to read at all.
        monitor.tick();
        // In the ignored row the clip is never read and nothing is stored. In the other row it is
        // both read and recorded.
        QCOMPARE(reads == 0, ignored);
        QCOMPARE(store->items().isEmpty(), ignored);
    }

    void withoutDataControlNothingIsSeenAndWritingWorks()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WESTON_DISPLAY", display);
        qputenv("WAYLAND_DISPLAY", display.toLocal8Bit());
        const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
        QVERIFY(connection);
        // The same checks run with a real weston connection and with none at all. Both must give a
        // clipboard that cannot monitor but can still write.
        for (WaylandConnection *session : {connection.get(), static_cast<WaylandConnection *>(nullptr)}) {
            WaylandClipboard clipboard(session);
            QVERIFY(!clipboard.canMonitor());
            QVERIFY(clipboard.protocolName().isEmpty());
            QCOMPARE(waylandMenuNote(clipboard), QStringLiteral("Clipboard capture unavailable on this desktop"));
            if (session) {
                XdgDesktopEntries entries;
                // Weston offers neither the toplevel view nor the virtual keyboard, so both report
                // that they are unavailable.
                QVERIFY(!WaylandActiveWindow(*session, entries).isOffered());
                QVERIFY(!WaylandKeySender(*session).canSend());
            }
            auto *own = new QMimeData;
            own->setText(QStringLiteral("written without data-control"));
            clipboard.write(own);
            // Each loop pass builds a new clipboard, so its count starts again and is 1 after the
            // single write.
            QCOMPARE(clipboard.changeCount(), quint64(1));
            // Nothing can be read back on this side, yet the text is visible through Qt's own
            // clipboard.
            QVERIFY(!clipboard.contents());
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("written without data-control"));
        }
    }

    void versionNamesTheBackend_data()
    {
        QTest::addColumn<QByteArray>("platform");
        QTest::addColumn<QByteArray>("sessionType");
        QTest::addColumn<QByteArray>("displayVariable");
        QTest::addColumn<QString>("named");
        // QT_QPA_PLATFORM=xcb is named X11 even though the session type says wayland.
        QTest::newRow("X11") << QByteArray("xcb") << QByteArray("wayland") << QByteArray("TESMOR_TEST_WAYLAND_DISPLAY")
                             << QStringLiteral("X11");
        // With no platform set, the wayland session type alone leads to sway, and data-control is
        // found there.
        QTest::newRow("sway, from the session type")
            << QByteArray() << QByteArray("wayland") << QByteArray("TESMOR_TEST_WAYLAND_DISPLAY")
            << QStringLiteral("Wayland (data-control)");
        // The Wayland platform on weston has no data-control. The last row points WAYLAND_DISPLAY
        // at a path in m_dir where no compositor listens.
        QTest::newRow("weston") << QByteArray("wayland") << QByteArray() << QByteArray("TESMOR_TEST_WESTON_DISPLAY")
                                << QStringLiteral("Wayland — clipboard capture unavailable");
        QTest::newRow("no compositor") << QByteArray("wayland") << QByteArray() << QByteArray()
                                       << QStringLiteral("Wayland — clipboard capture unavailable");
    }

    void versionNamesTheBackend()
    {
        QFETCH(QByteArray, platform);
        QFETCH(QByteArray, sessionType);
        QFETCH(QByteArray, displayVariable);
        QFETCH(QString, named);
        // Every row needs the sway peer to be present, including those that set another display.
        TESMOR_REQUIRE_PEER("TESMOR_TEST_WAYLAND_DISPLAY", sway);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Both variables are removed first, so a value inherited from the test's own environment
        // cannot leak into rows that leave them unset.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QString::fromLatin1(platform));
        if (!sessionType.isEmpty())
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(sessionType));
        // An empty display variable means a socket path under m_dir, which nothing serves.
        // Otherwise it takes the peer's display name from this process's environment.
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), displayVariable.isEmpty()
                                                                  ? m_dir.filePath(QStringLiteral("no-compositor"))
                                                                  : qEnvironmentVariable(displayVariable.constData()));
        const CommandRun run = runCommand(QStringLiteral(TESMOR_BINARY), {QStringLiteral("--version")}, environment);
        QCOMPARE(run.exitCode, 0);
        // One whole output line must read exactly "desktop: " plus the expected name, and the full
        // output is printed if it does not.
        QVERIFY2(QString::fromUtf8(run.out).split(u'\n').contains(QStringLiteral("desktop: ") + named), run.out.constData());
    }

    void cleanup()
    {
        // Each program is killed and reaped before deletion, so no wl-copy is left owning the
        // clipboard or the selection.
        for (QProcess *program : std::as_const(m_programs)) {
            program->kill();
            program->waitForFinished();
        }
        // The programs are deleted here rather than with the test object, and the list is emptied,
        // so each test starts with none.
        qDeleteAll(m_programs);
        m_programs.clear();
    }
};

// QTEST_MAIN supplies main and the GUI application object, which QGuiApplication::clipboard in the
// weston test depends on.
QTEST_MAIN(TestWaylandDesktop)
#include "tst_waylanddesktop.moc"
