// The controller's key table, the paste sequence and the view's states, with the platform faked
// and the widgets real (on the test display).
#include "UnlockedHistory.h"
#include "history/ClipboardMonitor.h"
#include "history/PasteService.h"
#include "overlay/OverlayController.h"
#include "overlay/OverlayView.h"
#include "overlay/OverlayViewModel.h"
#include "platform/null/NullPasteSupport.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/xdg/XdgDesktopEntries.h"
#include "support/FakeDesktop.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QFile>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;

namespace {

// Records each chord in order instead of sending it; available decides what canSend reports, and
// onSend runs after each recording so a test can look at other state at the moment the keys would
// go out.
class FakeKeySender final : public KeySender {
public:
    bool available = true;
    QList<std::pair<Modifiers, Qt::Key>> chords;
    std::function<void()> onSend;

    bool canSend() const override { return available; }
    void sendChord(Modifiers modifiers, Qt::Key key) override
    {
        chords.append({modifiers, key});
        if (onSend)
            onSend();
    }
};

// Knows no icons and treats only "my-shell.desktop" as a terminal, so the pasteTargets row for it
// is found by desktop entry, while the XTerm, URxvt and st rows must be found by window class, as
// their names say.
class FakeAppDirectory final : public AppDirectory {
public:
    QString iconName(const QString &) const override { return {}; }
    bool isTerminalEmulator(const QString &appId) const override { return appId == QLatin1String("my-shell.desktop"); }
};

// Records like the fake, and really activates this process's own windows (the panel), which the
// window manager would otherwise keep from the keyboard after the first opening.
class RecordingActiveWindow final : public ActiveWindow {
public:
    FakeActiveWindow recorded;

    std::optional<FrontWindow> front() const override { return recorded.front(); }
    bool activate(quint64 windowId) override
    {
        recorded.activate(windowId);
        // QWidget::find finds only this process's windows, so the editor's made-up id is recorded
        // but never handed to the real window manager.
        if (QWidget::find(WId(windowId)))
            m_real.activate(windowId);
        return true;
    }

private:
    // Declared before m_real so that it is built first; m_real is given a reference to it.
    XdgDesktopEntries m_entries;
    X11ActiveWindow m_real{*X11Display::ofApplication(), m_entries};
};

// The window the overlay is opened over in most tests; after a paste, a close or Escape, tests
// expect this id as the last activation.
const FrontWindow editor{0x400001, QStringLiteral("org.example.Editor.desktop"), QStringLiteral("Editor")};

// The overlay with everything it talks to.
struct Overlay {
    UnlockedHistory history;
    FakeClipboard clipboard;
    RecordingActiveWindow windows;
    // A reference into windows, so tests set the fake front window and read its activation log
    // directly.
    FakeActiveWindow &activeWindow = windows.recorded;
    FakeKeySender keys;
    NullDesktopPinning pinning;
    FakeAppDirectory apps;
    // Members are built in declaration order, so the store, clipboard and fake window exist before
    // the monitor and the paste service that take them.
    ClipboardMonitor monitor{*history.store, clipboard, activeWindow};
    // The lambda gives the paste service the monitor on demand; pasteSequence and
    // clipboardContents check that the monitor then does not record the service's own write.
    PasteService paste{clipboard, [this] { return &monitor; }, windows, keys, apps};
    // Held by pointer so that it is built in the constructor body, after the history is filled and
    // the front window set.
    std::unique_ptr<OverlayController> controller;

    explicit Overlay(const QStringList &texts = {})
    {
        history.addTexts(texts);
        // Set before the controller exists, so every opening happens over the editor.
        activeWindow.window = editor;
        controller = std::make_unique<OverlayController>(*history.store, paste, windows, pinning, apps);
    }

    OverlayViewModel &model() const { return controller->model(); }
    QLineEdit *search() const { return controller->view().searchField(); }
    QString emptyState() const { return controller->view().findChild<QLabel *>(QStringLiteral("emptyState"))->text(); }
    QStringList details() const
    {
        // The details label holds one fact per line; splitting on newlines gives the lines the
        // preview tests count and read.
        return controller->view().findChild<QLabel *>(QStringLiteral("details"))->text().split(u'\n');
    }
    // Gives an empty string when nothing is on the fake clipboard, so keyTable can compare it with
    // an empty "pasted" column.
    QString clipboardText() const { return clipboard.contents() ? clipboard.contents()->text() : QString(); }
    void open()
    {
        controller->show();
        // Waiting for the panel to be exposed makes the keys sent next reach a shown window.
        QVERIFY(QTest::qWaitForWindowExposed(&controller->panel()));
    }
};

} // namespace

class TestOverlayController : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Five clips, newest first c1..c5; the row c1 selected.
    void keyTable_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("pasted");   // empty: nothing
        QTest::addColumn<bool>("open");        // the overlay afterwards
        QTest::addColumn<int>("selected");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("rows");

        const int ctrl = Qt::ControlModifier;
        // Ctrl+N counts rows from 1, so Ctrl+3 pastes the third newest clip, c3, at index 2, and
        // closes the overlay.
        QTest::newRow("Ctrl+3 pastes the third row") << int(Qt::Key_3) << ctrl << "c3" << false << 2 << "" << 5;
        // Ctrl+7 matches no row of five; it is consumed, typing nothing and leaving the selection
        // on c1.
        QTest::newRow("Ctrl+7 of five rows is swallowed") << int(Qt::Key_7) << ctrl << "" << true << 0 << "" << 5;
        // Ctrl+0 is not a row shortcut and goes on to the search field, where it types nothing.
        QTest::newRow("Ctrl+0 passes through") << int(Qt::Key_0) << ctrl << "" << true << 0 << "" << 5;
        QTest::newRow("Return pastes the selection") << int(Qt::Key_Return) << 0 << "c1" << false << 0 << "" << 5;
        QTest::newRow("Ctrl+Return too") << int(Qt::Key_Return) << ctrl << "c1" << false << 0 << "" << 5;
        QTest::newRow("keypad Enter too") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "c1" << false << 0 << "" << 5;
        QTest::newRow("Escape closes") << int(Qt::Key_Escape) << 0 << "" << false << 0 << "" << 5;
        QTest::newRow("Down moves") << int(Qt::Key_Down) << 0 << "" << true << 1 << "" << 5;
        // Up from index 0 wraps to the last of the five rows, index 4.
        QTest::newRow("Up from the first wraps") << int(Qt::Key_Up) << 0 << "" << true << 4 << "" << 5;
        // Shift+Delete removes the selected c1 from the store, leaving four, and keeps the panel
        // open and active.
        QTest::newRow("Shift+Delete deletes, stays open") << int(Qt::Key_Delete) << int(Qt::ShiftModifier) << "" << true << 0 << "" << 4;
        // Ctrl+Backspace and Delete stay editing keys of the search field and leave all five clips
        // in the store.
        QTest::newRow("Ctrl+Backspace deletes no clip") << int(Qt::Key_Backspace) << ctrl << "" << true << 0 << "" << 5;
        QTest::newRow("Delete in the search deletes no clip") << int(Qt::Key_Delete) << 0 << "" << true << 0 << "" << 5;
        QTest::newRow("Ctrl+Z with nothing deleted deletes nothing") << int(Qt::Key_Z) << ctrl << "" << true << 0 << "" << 5;
        QTest::newRow("other keys type") << int(Qt::Key_C) << 0 << "" << true << 0 << "c" << 5;
    }

    void keyTable()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, pasted);
        QFETCH(bool, open);
        QFETCH(int, selected);
        QFETCH(QString, query);
        QFETCH(int, rows);
        // Added oldest first, so c1 is newest and the selected first row.
        Overlay overlay({"c5", "c4", "c3", "c2", "c1"});
        overlay.open();
        QTest::keyClick(overlay.search(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(overlay.clipboardText(), pasted);
        QCOMPARE(overlay.controller->isVisible(), open);
        QCOMPARE(overlay.model().query(), query);
        // Open, the panel must still hold the keyboard: the activation log has to end with its id.
        if (open) {
            QCOMPARE(overlay.model().selectedIndex(), selected);
            QCOMPARE(overlay.history.store->items().size(), rows);
            QVERIFY(overlay.activeWindow.activated.endsWith(overlay.controller->panel().winId()));
        } else {
            QCOMPARE(overlay.activeWindow.activated.last(), editor.windowId); // the keyboard goes back
        }
    }

    void backspaceEditsTheSearch()
    {
        Overlay overlay({"apple", "banana"});
        overlay.open();
        QTest::keyClicks(overlay.search(), QStringLiteral("an"));
        // "an" is only in "banana"; Backspace leaves "a", which both clips hold, and the store
        // stays untouched.
        QCOMPARE(overlay.model().filtered().size(), 1);
        QTest::keyClick(overlay.search(), Qt::Key_Backspace);
        QCOMPARE(overlay.model().query(), QStringLiteral("a"));
        QCOMPARE(overlay.model().filtered().size(), 2);
        QCOMPARE(overlay.history.store->items().size(), 2);
    }

    // The editing keys of every text field keep their meaning in the search field.
    void searchFieldEditingKeys_data()
    {
        QTest::addColumn<bool>("cursorHome");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("query");
        // From "ap an", Ctrl+Backspace removes the word "an" and leaves "ap ".
        QTest::newRow("Ctrl+Backspace deletes the previous word") << false << int(Qt::Key_Backspace) << int(Qt::ControlModifier) << "ap ";
        // With the cursor moved to the start, Delete removes the leading a and leaves "p an".
        QTest::newRow("Delete deletes the next letter") << true << int(Qt::Key_Delete) << 0 << "p an";
    }

    void searchFieldEditingKeys()
    {
        QFETCH(bool, cursorHome);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, query);
        Overlay overlay({"apple", "banana"});
        overlay.open();
        QTest::keyClicks(overlay.search(), QStringLiteral("ap an"));
        if (cursorHome)
            QTest::keyClick(overlay.search(), Qt::Key_Home);
        QTest::keyClick(overlay.search(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(overlay.model().query(), query);
        QCOMPARE(overlay.history.store->items().size(), 2);
        QVERIFY(overlay.controller->isVisible());
    }

    // Delete deletes the selected clip once Tab has taken the keyboard to the list.
    void deleteInTheList()
    {
        Overlay overlay({"c3", "c2", "c1"});
        overlay.open();
        // Down selects c2, and Tab moves the keyboard to the list; Delete there removes c2,
        // leaving c1 then c3, so c3 is at index 1.
        QTest::keyClick(overlay.search(), Qt::Key_Down);
        QTest::keyClick(overlay.search(), Qt::Key_Tab);
        QListView *list = overlay.controller->view().list();
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Delete);
        QCOMPARE(overlay.history.store->items().size(), 2);
        QCOMPARE(overlay.history.item(1).textString(), QStringLiteral("c3"));
        QVERIFY(overlay.controller->isVisible());
    }

    // A deleted clip can be taken back for a few seconds, by key or by a click on the status
    // line, at its place and with its image; after that the offer is gone.
    void undoDelete_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("restored");
        QTest::newRow("Ctrl+Z") << "key" << true;
        QTest::newRow("click on Undo") << "click" << true;
        QTest::newRow("after the offer ran out") << "late" << false;
    }

    void undoDelete()
    {
        QFETCH(QString, how);
        QFETCH(bool, restored);
        Overlay overlay({"c3"});
        const QByteArray png = UnlockedHistory::png(30, 20, Qt::red);
        overlay.history.addImage(png, 30, 20);
        // Newest first the history reads c1, the image, c3, so the image is at index 1.
        overlay.history.addTexts({"c1"});
        const HistoryItem image = overlay.history.item(1);
        const QString imageFile = overlay.history.machine.root() + QStringLiteral("/images/") + *image.imageFilename;
        overlay.open();
        // Down selects the image, which Shift+Delete then deletes.
        QTest::keyClick(overlay.search(), Qt::Key_Down);
        QTest::keyClick(overlay.search(), Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(overlay.history.store->items().size(), 2);
        auto *status = overlay.controller->view().findChild<QLabel *>(QStringLiteral("status"));
        auto *undo = overlay.controller->view().findChild<QPushButton *>(QStringLiteral("undo"));
        QVERIFY(status->text().startsWith(QStringLiteral("Deleted \u201c")));
        QVERIFY(undo->isVisible());
        // Waiting for the store's write lets the check see the file as it is after the deletion:
        // gone while the undo is still offered.
        QCoro::waitFor(overlay.history.store->written());
        QVERIFY(!QFile::exists(imageFile));

        if (how == QLatin1String("late")) {
            // undoTextChanged is expected to fire when the offer runs out; the wait allows the
            // whole undo period plus ten seconds.
            QSignalSpy expired(&overlay.model(), &OverlayViewModel::undoTextChanged);
            QVERIFY(expired.wait(OverlayViewModel::undoMilliseconds + 10'000));
            QVERIFY(!undo->isVisible());
            QCOMPARE(status->text(), QStringLiteral("Type to filter clipboard history"));
        }
        // In the "late" row Ctrl+Z is still pressed, to show it brings nothing back once the offer
        // is gone.
        if (how == QLatin1String("click"))
            QTest::mouseClick(undo, Qt::LeftButton);
        else
            QTest::keyClick(overlay.search(), Qt::Key_Z, Qt::ControlModifier);

        QCOMPARE(overlay.history.store->items().size(), restored ? 3 : 2);
        QVERIFY(!undo->isVisible());
        if (!restored)
            return;
        // The restored clip is back at index 1 with its old id, and its image bytes and file come
        // back too.
        QCOMPARE(overlay.history.item(1).id, image.id);
        QCOMPARE(overlay.history.store->imageData(overlay.history.item(1)), std::optional(png));
        QCoro::waitFor(overlay.history.store->written());
        QVERIFY(QFile::exists(imageFile));
        QVERIFY(overlay.search()->hasFocus());
    }

    // Closed, clip on the clipboard, the monitor told to skip it, the record moved to the front,
    // the editor activated, and only then Ctrl+V.
    void pasteSequence()
    {
        // "newer" is row 0 and "older" row 1.
        Overlay overlay({"older", "newer"});
        overlay.open();
        bool activatedBeforeKeys = false;
        // Captures, at the moment the chord is recorded, whether the editor was the last window
        // activated.
        overlay.keys.onSend = [&] { activatedBeforeKeys = overlay.activeWindow.activated.last() == editor.windowId; };
        overlay.model().pasteIndex(1);

        QVERIFY(!overlay.controller->isVisible());
        QCOMPARE(overlay.clipboardText(), QStringLiteral("older"));
        QCOMPARE(overlay.history.item(0).textString(), QStringLiteral("older"));
        // No chord yet right after the paste: the keys follow only after a delay, which QTRY waits
        // out.
        QVERIFY(overlay.keys.chords.isEmpty()); // not before the window manager had its time
        QTRY_COMPARE(overlay.keys.chords.size(), 1);
        QCOMPARE(overlay.keys.chords.first(), (std::pair<KeySender::Modifiers, Qt::Key>{KeySender::control, Qt::Key_V}));
        QVERIFY(activatedBeforeKeys);

        // A monitor tick right after the paste must not add the clip a second time.
        overlay.monitor.tick();
        QCOMPARE(overlay.history.store->items().size(), 2); // the own write is not recorded again
    }

    void pasteTargets_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("xtest");
        QTest::addColumn<int>("chords");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("editor") << editor.appId << true << 1 << false;
        QTest::newRow("xterm by window class") << QStringLiteral("XTerm") << true << 1 << true;
        QTest::newRow("urxvt by window class") << QStringLiteral("URxvt") << true << 1 << true;
        QTest::newRow("st by window class") << QStringLiteral("st-256color") << true << 1 << true;
        QTest::newRow("terminal by desktop entry") << QStringLiteral("my-shell.desktop") << true << 1 << true;
        QTest::newRow("no XTest: clipboard only") << editor.appId << false << 0 << false;
    }

    void pasteTargets()
    {
        QFETCH(QString, appId);
        QFETCH(bool, xtest);
        QFETCH(int, chords);
        QFETCH(bool, terminal);
        Overlay overlay({"clip"});
        // Only the app id changes; the window id stays the editor's, which is checked as the
        // activation target.
        overlay.activeWindow.window->appId = appId;
        overlay.keys.available = xtest;
        overlay.open();
        QTest::keyClick(overlay.search(), Qt::Key_Return);
        QCOMPARE(overlay.clipboardText(), QStringLiteral("clip"));
        QCOMPARE(overlay.activeWindow.activated.last(), editor.windowId);
        if (chords > 0)
            QTRY_COMPARE(overlay.keys.chords.size(), chords);
        // Waits twice the paste service's delay, then checks that no second chord came.
        QTest::qWait(PasteService::keysDelayAfterActivationMs * 2); // and nothing more follows
        QCOMPARE(overlay.keys.chords.size(), chords);
        // A terminal pastes the primary selection with Shift+Insert; everything else the clipboard with Ctrl+V.
        using Chord = std::pair<KeySender::Modifiers, Qt::Key>;
        const Chord expected = terminal ? Chord{KeySender::shift, Qt::Key_Insert} : Chord{KeySender::control, Qt::Key_V};
        if (chords > 0)
            QCOMPARE(overlay.keys.chords.first(), expected);
        const QMimeData *selection = overlay.clipboard.selection();
        // Terminals also get the clip on the primary selection for Shift+Insert; other targets
        // leave the selection empty.
        QCOMPARE(selection ? selection->text() : QString(), terminal ? QStringLiteral("clip") : QString());
    }

    void withoutPreviousWindowKeysGoToTheActiveOne()
    {
        Overlay overlay({"clip"});
        // With no front window there is nothing to give the keyboard back to: the chord still goes
        // out, with no activation added.
        overlay.activeWindow.window.reset();
        overlay.open();
        const qsizetype activations = overlay.activeWindow.activated.size();
        overlay.model().pasteSelection();
        QTRY_COMPARE(overlay.keys.chords.size(), 1);
        QCOMPARE(overlay.activeWindow.activated.size(), activations);
    }

    // Where no keys can be sent (a Wayland compositor without a virtual keyboard) the status label
    // tells how to finish; a sent paste needs no word.
    void statusSaysHowToFinishAPaste_data()
    {
        QTest::addColumn<bool>("canSend");
        QTest::addColumn<QStringList>("notices");
        QTest::newRow("keys sent") << true << QStringList();
        QTest::newRow("no keys") << false << QStringList{QStringLiteral("Copied \u2014 press Ctrl+V to paste")};
    }

    void statusSaysHowToFinishAPaste()
    {
        QFETCH(bool, canSend);
        QFETCH(QStringList, notices);
        Overlay overlay({"clip"});
        overlay.keys.available = canSend;
        // Each noticeRequested emission carries the notice text as its first argument, collected
        // below.
        QSignalSpy noticed(overlay.controller.get(), &OverlayController::noticeRequested);
        overlay.open();
        QTest::keyClick(overlay.search(), Qt::Key_Return);
        QCOMPARE(overlay.clipboardText(), QStringLiteral("clip"));
        QStringList texts;
        for (const QList<QVariant> &signal : std::as_const(noticed))
            texts.append(signal.first().toString());
        QCOMPARE(texts, notices);
        QCOMPARE(overlay.history.item(0).textString(), QStringLiteral("clip"));
    }

    void clipboardContents_data()
    {
        QTest::addColumn<int>("kind"); // 0 text, 1 empty text, 2 image, 3 image without its file
        QTest::newRow("text") << 0;
        QTest::newRow("empty text") << 1;
        QTest::newRow("image") << 2;
        QTest::newRow("image file gone") << 3;
    }

    void clipboardContents()
    {
        QFETCH(int, kind);
        Overlay overlay;
        const QByteArray png = UnlockedHistory::png(3, 2, Qt::green);
        HistoryItem item;
        if (kind >= 2) {
            overlay.history.addImage(png, 3, 2);
            item = overlay.history.item(0);
        } else {
            // A real record is stored so the item has an id, then its text is replaced:
            // "exact\ntext " for kind 0, a null QString for kind 1.
            overlay.history.addTexts({"placeholder"});
            item = overlay.history.item(0);
            item.text = kind == 0 ? QStringLiteral("exact\ntext ") : QString();
        }
        if (kind == 3) // a file that is not there
            item.imageFilename = QStringLiteral("00000000-0000-0000-0000-000000000000.enc");
        // Something is put on the clipboard first, so kind 3 can show that a write whose image
        // cannot be read clears it instead of leaving the old contents.
        overlay.clipboard.put({{QStringLiteral("text/plain"), "previous"}});
        overlay.paste.write(item, *overlay.history.store);
        const QMimeData *data = overlay.clipboard.contents();
        switch (kind) {
        case 0:
            QCOMPARE(data->text(), QStringLiteral("exact\ntext "));
            break;
        case 1:
            QVERIFY(data->hasText());
            QCOMPARE(data->text(), QString());
            break;
        case 2:
            QCOMPARE(data->data(QStringLiteral("image/png")), png);
            QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), QSize(3, 2));
            break;
        case 3:
            QVERIFY(data->formats().isEmpty()); // the previous contents are gone
            break;
        }
        // The monitor's count matches the clipboard's after the write, so the monitor will not
        // take this write for a new copy.
        QCOMPARE(overlay.monitor.lastChangeCount(), overlay.clipboard.changeCount());
    }

    void emptyStates_data()
    {
        QTest::addColumn<QStringList>("history");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty history") << QStringList{} << QString() << QStringLiteral("Clipboard is empty");
        // The filter trims spaces away, yet the view counts "  " as a query and shows "No matches"
        // rather than "Clipboard is empty".
        QTest::newRow("spaces on empty history") << QStringList{} << QStringLiteral("  ") << QStringLiteral("No matches");
        QTest::newRow("nothing matches") << QStringList{"abc"} << QStringLiteral("xyz") << QStringLiteral("No matches");
    }

    void emptyStates()
    {
        QFETCH(QStringList, history);
        QFETCH(QString, query);
        QFETCH(QString, shown);
        Overlay overlay(history);
        overlay.open();
        QTest::keyClicks(overlay.search(), query);
        QCOMPARE(overlay.emptyState(), shown);
        QVERIFY(overlay.controller->view().findChild<QLabel *>(QStringLiteral("emptyState"))->isVisible());
    }

    void shortcutLabelsOnTheFirstNineRows()
    {
        QStringList texts;
        // Added from "clip 12" down to "clip 1", so "clip 1" is newest and row 0.
        for (int i = 12; i >= 1; --i)
            texts << QStringLiteral("clip %1").arg(i);
        Overlay overlay(texts);
        overlay.open();
        QAbstractItemModel *rows = overlay.controller->view().list()->model();
        QCOMPARE(rows->rowCount(), 12);
        // Only rows 0 to 8 get a Ctrl+1 to Ctrl+9 label; row 9 and beyond have none.
        QCOMPARE(rows->index(0, 0).data(OverlayRows::shortcutRole).toString(), QStringLiteral("Ctrl+1"));
        QCOMPARE(rows->index(8, 0).data(OverlayRows::shortcutRole).toString(), QStringLiteral("Ctrl+9"));
        QCOMPARE(rows->index(9, 0).data(OverlayRows::shortcutRole).toString(), QString());
        QCOMPARE(rows->index(0, 0).data().toString(), QStringLiteral("clip 1"));
        // The fake directory gives no icon name and the clips have no app, yet a row icon is still
        // expected.
        QVERIFY(!rows->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull()); // the fallback tile
    }

    void clickPastesThatRow()
    {
        Overlay overlay({"c5", "c4", "c3", "c2", "c1"});
        overlay.open();
        // The selection is on row 1, but the click on row 4 decides: the oldest clip, c5, is
        // pasted.
        overlay.model().setSelectedIndex(1);
        QListView *list = overlay.controller->view().list();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(4, 0)).center());
        QCOMPARE(overlay.clipboardText(), QStringLiteral("c5"));
        QVERIFY(!overlay.controller->isVisible());
    }

    // Ctrl+P pins the selected clip, which moves to the top with a pin a screen reader names too;
    // again unpins it.
    void ctrlPPinsAndUnpins()
    {
        Overlay overlay({"c3", "c2", "c1"});
        overlay.open();
        // Two Downs select c3 at index 2; Ctrl+P pins it, it moves to row 0, the selection
        // follows, and the query stays empty.
        QTest::keyClick(overlay.search(), Qt::Key_Down);
        QTest::keyClick(overlay.search(), Qt::Key_Down);
        QTest::keyClick(overlay.search(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(overlay.model().query(), QString());
        QAbstractItemModel *rows = overlay.controller->view().list()->model();
        QCOMPARE(rows->index(0, 0).data().toString(), QStringLiteral("c3"));
        QCOMPARE(rows->index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Pinned: c3"));
        QCOMPARE(rows->index(1, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("c1"));
        QCOMPARE(overlay.model().selectedIndex(), 0);
        QVERIFY(overlay.history.item(0).pinned);
        // The second Ctrl+P acts on c3, still selected, and unpins it; the selection must still be
        // on c3 wherever it now stands.
        QTest::keyClick(overlay.search(), Qt::Key_P, Qt::ControlModifier);
        QCOMPARE(overlay.history.store->pinnedCount(), 0);
        QCOMPARE(rows->index(overlay.model().selectedIndex(), 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("c3"));
    }

    void previewOfTextAndImages()
    {
        Overlay overlay;
        overlay.history.addTexts({QStringLiteral("x").repeated(1500)}, QStringLiteral("Editor"));
        overlay.history.addTexts({"no app"});
        // Newest first: the broken image, the red picture, "no app", then the 1500-character text
        // from Editor.
        overlay.history.addImage(UnlockedHistory::png(800, 400, Qt::red), 800, 400);
        overlay.history.addImage("broken", 9, 9);
        overlay.open();
        auto *picture = overlay.controller->view().findChild<QLabel *>(QStringLiteral("picture"));
        auto *text = overlay.controller->view().findChild<QPlainTextEdit *>(QStringLiteral("text"));

        // An undecodable image: an empty text preview with its detail lines.
        QVERIFY(text->isVisible() && !picture->isVisible());
        QCOMPARE(text->toPlainText(), QString());
        QCOMPARE(overlay.details().size(), 2);

        // The 800 × 400 picture scales by the smaller of 340/800 and 280/400, 0.425, giving 340 ×
        // 170.
        overlay.model().move(1); // the picture, fitted into 340 × 280 keeping its shape, once decoded
        QTRY_VERIFY(picture->isVisible() && !text->isVisible());
        QCOMPARE(picture->pixmap().size(), QSize(340, 170));

        overlay.model().move(1); // without an app name: date and size only
        QCOMPARE(text->toPlainText(), QStringLiteral("no app"));
        QCOMPARE(overlay.details().size(), 2);

        // The oldest clip has three detail lines, its app name first; its 1500 bytes are shown as
        // "2 KB".
        overlay.model().move(1);
        QCOMPARE(overlay.details().size(), 3);
        QCOMPARE(overlay.details().first(), QStringLiteral("Editor"));
        QCOMPARE(overlay.details().last(), QStringLiteral("2 KB")); // never in bytes
    }

    // A clip of a megabyte is previewed by its start, with a line that says so; shown while the
    // overlay is closed, it is only laid out when the overlay opens.
    void previewOfAHugeText()
    {
        Overlay overlay({"small"});
        const QString huge = QStringLiteral("line of a large clip\n").repeated(40'000);
        // The huge text is added after the overlay was built, so it becomes the newest row while
        // the panel is still closed.
        overlay.history.addTexts({huge}, QStringLiteral("Editor"));
        auto *text = overlay.controller->view().findChild<QPlainTextEdit *>(QStringLiteral("text"));
        // Closed, the preview still shows the clip it had before the huge one arrived.
        QCOMPARE(text->toPlainText(), QStringLiteral("small"));
        overlay.open();
        QCOMPARE(text->toPlainText(), huge.left(OverlayViewModel::previewLength));
        // The huge text gets four detail lines; the last holds its full length in the locale's
        // number format.
        QCOMPARE(overlay.details().size(), 4);
        QCOMPARE(overlay.details().first(), QStringLiteral("Editor"));
        QVERIFY2(overlay.details().last().contains(QLocale().toString(huge.size())), qPrintable(overlay.details().last()));
        overlay.model().move(1);
        QCOMPARE(text->toPlainText(), QStringLiteral("small"));
        QCOMPARE(overlay.details().size(), 2);
    }

    // A long text of two-byte characters is previewed by its first characters; a paste gives it whole.
    void longTextPreviewedInPartPastedWhole()
    {
        const QString accented = QStringLiteral("\u00E9").repeated(40'000) + QStringLiteral(" end");
        Overlay overlay({accented});
        overlay.open();
        auto *text = overlay.controller->view().findChild<QPlainTextEdit *>(QStringLiteral("text"));
        // Preview shows only the first previewLength of the é characters; the paste below must
        // still carry all 40,000 and " end".
        QCOMPARE(text->toPlainText(), QStringLiteral("\u00E9").repeated(OverlayViewModel::previewLength));
        QTest::keyClick(overlay.search(), Qt::Key_Return);
        QCOMPARE(overlay.clipboardText(), accented);
    }

    // An uploaded picture's link shows where the upload can be deleted.
    void deletionLinkInTheDetails()
    {
        Overlay overlay;
        const QString link = QStringLiteral("https://img.example/i/1.png");
        // The fourth argument stores a deletion link with the clip, shown as the last detail line.
        overlay.history.store->addText(link, SourceApp{QStringLiteral("com.vorlake.Tesmor.desktop"), QStringLiteral("Tesmor")},
                                       contentHash(link.toUtf8()), QStringLiteral("https://img.example/d/1"));
        overlay.history.addTexts({"plain"}, QStringLiteral("Tesmor"));
        overlay.open();
        // The newest "plain" clip has three detail lines; the linked one below it has four.
        QCOMPARE(overlay.details().size(), 3);
        overlay.model().move(1);
        QCOMPARE(overlay.details().size(), 4);
        QCOMPARE(overlay.details().first(), QStringLiteral("Tesmor"));
        QCOMPARE(overlay.details().last(), QStringLiteral("Deletion link: https://img.example/d/1"));
    }

    void reopeningStartsOverWithFocus()
    {
        Overlay overlay({"one", "two"});
        // A real window to give the keyboard back to, as the window manager sees it.
        QWidget previous;
        previous.setGeometry(10, 10, 100, 100);
        previous.show();
        QVERIFY(QTest::qWaitForWindowExposed(&previous));
        // The fake front window now names a real window, so handing the keyboard back on Escape
        // reaches a window the window manager knows.
        overlay.activeWindow.window->windowId = previous.winId();
        for (int round = 0; round < 2; ++round) {
            overlay.open();
            QCOMPARE(overlay.search()->text(), QString());
            QCOMPARE(overlay.model().selectedIndex(), 0);
            // Each opening starts with an empty search and row 0 selected, and the search field
            // must get the keyboard again.
            QTRY_VERIFY(overlay.search()->hasFocus());
            QTest::keyClicks(overlay.search(), QStringLiteral("tw"));
            QCOMPARE(overlay.model().filtered().size(), 1);
            QTest::keyClick(overlay.search(), Qt::Key_Escape);
        }
        // After two rounds the model's focusSearch() is expected to read 2, one for each opening.
        QCOMPARE(overlay.model().focusSearch(), 2);
    }

    void opensAboveTheCentreOfTheScreen()
    {
        Overlay overlay;
        overlay.open();
        const QRect usable = QGuiApplication::screenAt(QCursor::pos())->availableGeometry();
        // A 760 × 520 panel centred horizontally and raised 36 pixels above the vertical centre:
        // on a 1920 × 1080 area at 0, 0 that is 960 − 380 = 580 and 540 − 260 − 36 = 244.
        const QPoint expected(qRound(usable.x() + usable.width() / 2.0 - 380),
                              qRound(usable.y() + usable.height() / 2.0 - 260 - 36));
        QTRY_COMPARE(overlay.controller->panel().pos(), expected);
        QCOMPARE(overlay.controller->panel().size(), QSize(760, 520));
    }

    // Another window taking the keyboard (a click elsewhere) closes the overlay; the keyboard
    // goes back to the window the overlay was opened over.
    void closesWhenAnotherWindowIsActivated()
    {
        Overlay overlay({"clip"});
        overlay.open();
        QTRY_VERIFY(overlay.controller->panel().isActiveWindow());
        QWidget other;
        other.setGeometry(10, 10, 100, 100);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        // Giving the keyboard to another window of this process must close the overlay, and the
        // editor is activated again.
        other.activateWindow();
        QTRY_VERIFY(!overlay.controller->isVisible());
        QCOMPARE(overlay.activeWindow.activated.last(), editor.windowId);
    }
};

// The widgets are real, so the test runs under a full QApplication on the test display.
QTEST_MAIN(TestOverlayController)
#include "tst_overlaycontroller.moc"
