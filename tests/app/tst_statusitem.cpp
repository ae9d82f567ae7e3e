// The tray menu read from its QMenu: entries, titles and states for each lock state, launch at
// login, and clearing the history with its confirmation.
#include "app/LoginItem.h"
#include "app/StatusItemController.h"
#include "capture/CaptureTarget.h"
#include "history/HistoryStore.h"
#include "history/UnlockGate.h"
#include "platform/TrayHost.h"
#include "support/FakeDesktop.h"
#include "support/FakeMachine.h"

#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <algorithm>

using namespace tesmor;
using Outcome = PresenceCheck::Result::Outcome;

namespace {

const QStringList entryTitles(const QMenu &menu)
{
    QStringList titles;
    for (const QAction *action : menu.actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text().section(QLatin1Char('\t'), 0, 0));
    return titles;
}

// A tray host the test makes appear.
class FakeTrayHost final : public TrayHost {
public:
    bool present = false;
    bool isPresent() const override { return present; }
    void appear()
    {
        present = true;
        Q_EMIT appeared();
    }
};

} // namespace

class TestStatusItem : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeMachine> m_machine;
    FakeAutostart m_autostart;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<StatusItemController> m_status;

    QAction *entry(int index) const { return m_status->menu().actions().at(index); }

    void unlockWith(Outcome outcome)
    {
        m_machine->presence.results = {{outcome, {}}};
        QCoro::waitFor(m_store->unlockOnLaunch());
    }

private Q_SLOTS:
    void init()
    {
        m_machine = std::make_unique<FakeMachine>();
        m_autostart = FakeAutostart();
        m_loginItem = std::make_unique<LoginItem>(m_autostart, m_machine->settings);
        m_store = m_machine->store();
        m_status = std::make_unique<StatusItemController>(*m_store, *m_loginItem);
    }

    void cleanup()
    {
        m_status.reset();
        m_store.reset();
        m_loginItem.reset();
    }

    void states_data()
    {
        QTest::addColumn<int>("outcome"); // -1: no unlock attempt yet
        QTest::addColumn<bool>("vaultUnreadable");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("dimmed");
        const QString open = QStringLiteral("Clipboard History");
        const QString unlock = QStringLiteral("Unlock\u2026");
        QTest::newRow("locked at launch") << -1 << false << unlock << QStringLiteral("Locked") << true;
        QTest::newRow("unlocked") << int(Outcome::verified) << false << open << QStringLiteral("Unlocked") << false;
        QTest::newRow("cancelled") << int(Outcome::cancelled) << false << unlock
                                   << QStringLiteral("Locked \u2014 authentication cancelled") << true;
        QTest::newRow("vault unreadable") << int(Outcome::verified) << true << open
                                          << QStringLiteral("Unlocked \u2014 vault unreadable") << false;
    }

    void states()
    {
        QFETCH(int, outcome);
        QFETCH(bool, vaultUnreadable);
        QFETCH(QString, first);
        QFETCH(QString, status);
        QFETCH(bool, dimmed);
        if (vaultUnreadable) {
            QFile vault(m_machine->vault());
            QVERIFY(vault.open(QIODevice::WriteOnly));
            vault.write("QNLR\x01 sealed under some other key");
        }
        if (outcome >= 0)
            unlockWith(Outcome(outcome));

        QCOMPARE(entryTitles(m_status->menu()),
                 (QStringList{first, QStringLiteral("Capture region"), QStringLiteral("Capture screen"),
                              QStringLiteral("Capture window"), QStringLiteral("File browser"),
                              QStringLiteral("-"), status, QStringLiteral("Launch at login"),
                              QStringLiteral("Settings\u2026"), QStringLiteral("-"), QStringLiteral("Recent clips"),
                              QStringLiteral("Clear History"), QStringLiteral("-"), QStringLiteral("Quit Tesmor")}));
        for (int i : {0, 1, 2, 3, 4, 7, 8, 13})
            QVERIFY2(entry(i)->isEnabled(), qPrintable(entry(i)->text()));
        QVERIFY(!entry(6)->isEnabled());
        QVERIFY(!entry(10)->isEnabled()); // no recent clips,
        QVERIFY(!entry(11)->isEnabled()); // nor anything to clear in any of these states
        QVERIFY(entry(7)->isCheckable());
        QCOMPARE(entry(13)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
        // The shortcut column names the global hot keys as the desktop and the README do (the
        // clipboard's only once it opens the history), and the keys work while the menu is open.
        const bool history = first == QLatin1String("Clipboard History");
        const QStringList keys{history ? QStringLiteral("Meta+Shift+C") : QString(), QStringLiteral("Meta+Shift+2"),
                               QStringLiteral("Meta+Shift+F")};
        const QStringList shown{history ? QStringLiteral("Super+Shift+C") : QString(), QStringLiteral("Super+Shift+2"),
                                QStringLiteral("Super+Shift+F")};
        const int hotkeyEntries[] = {0, 1, 4}; // the screen and window captures have no hot key
        for (int i : {0, 1, 2}) {
            QAction *hotkeyEntry = entry(hotkeyEntries[i]);
            QCOMPARE(hotkeyEntry->shortcut().toString(QKeySequence::PortableText), keys[i]);
            // What the menu draws: the text after a tab, else the shortcut in the platform's words.
            const QString text = hotkeyEntry->text();
            QCOMPARE(text.contains(QLatin1Char('\t')) ? text.section(QLatin1Char('\t'), 1)
                                                       : hotkeyEntry->shortcut().toString(QKeySequence::NativeText),
                     shown[i]);
        }
        QCOMPARE(m_status->showsLockedIcon(), dimmed);
        QVERIFY(!m_status->trayIcon().icon().isNull());
    }

    // At login the tray host may come after Tesmor: the icon is made once it is there, with the
    // state and the status title of that moment.
    void iconWaitsForTheTrayHost()
    {
        FakeTrayHost host;
        m_status = std::make_unique<StatusItemController>(*m_store, *m_loginItem, nullptr, &host);
        QVERIFY(!m_status->showsIcon());
        unlockWith(Outcome::verified);
        m_status->setTitle(QStringLiteral("Uploading…"));
        QVERIFY(!m_status->showsIcon());

        host.appear();
        QVERIFY(m_status->showsIcon());
        QVERIFY(m_status->trayIcon().isVisible());
        QCOMPARE(m_status->trayIcon().contextMenu(), &m_status->menu());
        QCOMPARE(m_status->trayIcon().toolTip(), QStringLiteral("Uploading…"));
        QVERIFY(!m_status->showsLockedIcon());
        QVERIFY(!m_status->trayIcon().icon().isNull());
        QSignalSpy clipboard(m_status.get(), &StatusItemController::clipboardRequested);
        Q_EMIT m_status->trayIcon().activated(QSystemTrayIcon::Trigger);
        QCOMPARE(clipboard.size(), 1);

        // A host present from the start: the icon shows at once.
        m_status.reset();
        m_status = std::make_unique<StatusItemController>(*m_store, *m_loginItem, nullptr, &host);
        QVERIFY(m_status->showsIcon());
    }

    void clearHistoryFollowsTheRecords()
    {
        unlockWith(Outcome::verified);
        m_store->addText(QStringLiteral("a clip"), std::nullopt, contentHash("a clip"));
        QVERIFY(entry(11)->isEnabled());
        m_store->clearAll();
        QVERIFY(!entry(11)->isEnabled());
    }

    // The newest five clips, titles shortened to one line and shown as written (an & too); none
    // while the history is empty.
    void recentClips()
    {
        unlockWith(Outcome::verified);
        QMenu *recent = m_status->recentMenu();
        QVERIFY(recent);
        QVERIFY(!recent->menuAction()->isEnabled());
        const QString longText = QStringLiteral("a very long clip ") + QString(100, QLatin1Char('x'));
        const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("Tom & Jerry"),
                                QStringLiteral("four\nsecond line"), longText, QStringLiteral("six")};
        for (const QString &text : texts)
            m_store->addText(text, std::nullopt, contentHash(text.toUtf8()));
        QVERIFY(recent->menuAction()->isEnabled());
        QStringList titles;
        for (const QAction *action : recent->actions())
            titles.append(action->text());
        QCOMPARE(titles.size(), StatusItemController::recentCount);
        QCOMPARE(titles.first(), QStringLiteral("six"));
        QCOMPARE(titles.at(1).size(), StatusItemController::recentTitleLength);
        QVERIFY(titles.at(1).endsWith(QChar(0x2026)));
        QCOMPARE(titles.at(2), QStringLiteral("four second line"));
        QCOMPARE(titles.at(3), QStringLiteral("Tom && Jerry"));
        QCOMPARE(titles.last(), QStringLiteral("two"));
    }

    void clearHistoryAsksFirst_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("itemsAfter");
        QTest::newRow("cancel") << QStringLiteral("Cancel") << 2;
        QTest::newRow("clear") << QStringLiteral("Clear") << 0;
    }

    void clearHistoryAsksFirst()
    {
        QFETCH(QString, answer);
        QFETCH(int, itemsAfter);
        unlockWith(Outcome::verified);
        m_store->addText(QStringLiteral("one"), std::nullopt, contentHash("one"));
        m_store->addText(QStringLiteral("two"), std::nullopt, contentHash("two"));

        entry(11)->trigger();
        QMessageBox *box = m_status->clearConfirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Clear clipboard history?"));
        QCOMPARE(m_store->items().size(), 2); // nothing happens before the answer
        QPushButton *button = nullptr;
        for (QAbstractButton *candidate : box->buttons()) {
            if (candidate->text() == answer)
                button = qobject_cast<QPushButton *>(candidate);
        }
        QVERIFY(button);
        QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancel"));
        button->click();
        QCOMPARE(m_store->items().size(), itemsAfter);
        QTRY_VERIFY(!m_status->clearConfirmation()); // closed and gone
    }

    void returnInTheClearConfirmationKeepsTheHistory()
    {
        unlockWith(Outcome::verified);
        m_store->addText(QStringLiteral("kept"), std::nullopt, contentHash("kept"));
        entry(11)->trigger();
        QMessageBox *box = m_status->clearConfirmation();
        QVERIFY(box);
        QVERIFY(QTest::qWaitForWindowExposed(box));
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_VERIFY(!m_status->clearConfirmation());
        QCOMPARE(m_store->items().size(), 1);
    }

    void clickOnTheIconOpensTheOverlay_data()
    {
        QTest::addColumn<int>("reason");
        QTest::addColumn<int>("requests");
        QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << 1;
        QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << 0;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << 0;
    }

    void clickOnTheIconOpensTheOverlay()
    {
        QFETCH(int, reason);
        QFETCH(int, requests);
        QSignalSpy clipboard(m_status.get(), &StatusItemController::clipboardRequested);
        Q_EMIT m_status->trayIcon().activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(clipboard.size(), requests);
    }

    void launchAtLoginNeedsAnInstalledCopy()
    {
        QVERIFY(entry(7)->isEnabled());
        m_autostart.installed = false;
        unlockWith(Outcome::verified); // a rebuild, which reads it afresh
        QVERIFY(!entry(7)->isEnabled());
        QVERIFY2(entry(7)->toolTip().contains(QStringLiteral("installed")), qPrintable(entry(7)->toolTip()));
    }

    void lockedIconCarriesABadge()
    {
        // Locked at launch: the icon differs from the unlocked one in more than its strength.
        const QImage lockedImage = m_status->trayIcon().icon().pixmap(22, 22).toImage();
        unlockWith(Outcome::verified);
        const QImage open = m_status->trayIcon().icon().pixmap(22, 22).toImage();
        // The badge's corner is opaque amber where the unlocked icon is teal or clear.
        const QColor corner = lockedImage.pixelColor(17, 17);
        QVERIFY2(corner.alpha() == 255 && corner.red() > 200 && corner.green() > 140 && corner.blue() < 100,
                 qPrintable(corner.name(QColor::HexArgb)));
        QVERIFY(open.pixelColor(17, 17) != corner);
    }

    // The tray shows one menu object through unlocking and locking: the desktop's bus reaches
    // it by that object, so it is refilled, never swapped; the old entries go once the event is over.
    void lockAndUnlockRefillTheSameMenu()
    {
        const QPointer<QMenu> shown = &m_status->menu();
        QCOMPARE(m_status->trayIcon().contextMenu(), shown);
        unlockWith(Outcome::verified);
        QCOMPARE(&m_status->menu(), shown);
        const QPointer<QAction> unlockedEntry = entry(0);
        QCOMPARE(unlockedEntry->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("Clipboard History"));
        m_store->lock();
        QCOMPARE(&m_status->menu(), shown);
        QCOMPARE(m_status->trayIcon().contextMenu(), shown);
        QCOMPARE(entryTitles(*shown).value(0), QStringLiteral("Unlock\u2026"));
        QCOMPARE(entryTitles(*shown).value(6), QStringLiteral("Locked"));
        QVERIFY(unlockedEntry); // still there for a signal it may be delivering
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!unlockedEntry);
    }

    void launchAtLoginTwiceComesBack()
    {
        QVERIFY(!entry(7)->isChecked());
        entry(7)->trigger();
        QVERIFY(m_autostart.registered);
        QVERIFY(entry(7)->isChecked()); // the menu was rebuilt with the new state
        entry(7)->trigger();
        QVERIFY(!m_autostart.registered);
        QVERIFY(!entry(7)->isChecked());
    }

    // A desktop that withholds something says so under the status line; the notes stay through
    // every rebuild and leave the other entries working.
    void desktopNotesStayThroughRebuilds()
    {
        const QStringList notes{QStringLiteral("Clipboard capture unavailable on this desktop"),
                                QStringLiteral("Hot keys: bind \u201Ctesmor toggle\u201D in the desktop\u2019s settings")};
        m_status->setDesktopNotes(notes);
        unlockWith(Outcome::verified); // rebuilds the menu
        m_store->addText(QStringLiteral("a clip"), std::nullopt, contentHash("a clip"));
        const QStringList titles = entryTitles(m_status->menu());
        QCOMPARE(titles.mid(6, 4), (QStringList{QStringLiteral("Unlocked")} + notes + QStringList{QStringLiteral("Launch at login")}));
        QVERIFY(!entry(7)->isEnabled());
        QVERIFY(!entry(8)->isEnabled());
        QCOMPARE(titles.last(), QStringLiteral("Quit Tesmor"));
        entry(9)->trigger();
        QVERIFY(m_autostart.registered);
        QCOMPARE(entryTitles(m_status->menu()).mid(7, 2), notes);
        QVERIFY(entry(13)->isEnabled()); // Clear History

        m_status->setDesktopNotes({});
        QCOMPARE(entryTitles(m_status->menu()).value(7), QStringLiteral("Launch at login"));
    }

    // The entry that does what the notes ask for (enable the desktop's extension) comes after them,
    // stays through rebuilds, asks for the remedy each time it is chosen, and goes without a text.
    void desktopRemedyEntry()
    {
        const QString note = QStringLiteral("Enable the Tesmor GNOME extension to record clips");
        const QString remedy = QStringLiteral("Enable the Tesmor GNOME extension");
        m_status->setDesktopNotes({note});
        m_status->setDesktopRemedy(remedy);
        QSignalSpy asked(m_status.get(), &StatusItemController::desktopRemedyRequested);
        unlockWith(Outcome::verified); // rebuilds the menu
        QCOMPARE(entryTitles(m_status->menu()).mid(6, 4),
                 (QStringList{QStringLiteral("Unlocked"), note, remedy, QStringLiteral("Launch at login")}));
        QVERIFY(entry(8)->isEnabled());
        entry(8)->trigger();
        entry(8)->trigger();
        QCOMPARE(asked.size(), 2);

        m_status->setDesktopRemedy({});
        QCOMPARE(entryTitles(m_status->menu()).mid(7, 2), (QStringList{note, QStringLiteral("Launch at login")}));
    }

    // "Upload captures to": the choices as they are when it opens, the chosen one checked, and a
    // choice written to the setting the capture reads.
    void captureTargetMenuWritesTheSetting()
    {
        QStringList uploaders{QStringLiteral("Img Host")};
        m_status->setCaptureTargets(
            [&] { return captureTargetChoices({}, uploaders, m_machine->settings.value(QStringLiteral("tesmor.captureTarget")).toString()); },
            m_machine->settings);
        const auto submenu = [this]() -> QMenu * {
            for (QAction *action : m_status->menu().actions()) {
                if (action->menu() && action->text() == QLatin1String("Upload captures to"))
                    return action->menu();
            }
            return nullptr;
        };
        QVERIFY(submenu());
        const auto checked = [&] {
            QStringList labels;
            for (const QAction *action : submenu()->actions()) {
                if (action->isChecked())
                    labels.append(action->text());
            }
            return labels;
        };
        QCOMPARE(entryTitles(*submenu()), (QStringList{"HTTPS endpoint", "Img Host", "Clipboard only"}));
        QCOMPARE(checked(), QStringList{QStringLiteral("HTTPS endpoint")});

        submenu()->actions().at(2)->trigger();
        QCOMPARE(m_machine->settings.value(QStringLiteral("tesmor.captureTarget")).toString(), QStringLiteral("clipboard"));
        uploaders.append(QStringLiteral("Second"));
        Q_EMIT submenu()->aboutToShow();
        QCOMPARE(entryTitles(*submenu()), (QStringList{"HTTPS endpoint", "Img Host", "Second", "Clipboard only"}));
        QCOMPARE(checked(), QStringList{QStringLiteral("Clipboard only")});

        // The check mark follows the choice at once, without the menu opening again.
        submenu()->actions().at(1)->trigger();
        QCOMPARE(m_machine->settings.value(QStringLiteral("tesmor.captureTarget")).toString(), QStringLiteral("uploader:Img Host"));
        QTRY_COMPARE(checked(), QStringList{QStringLiteral("Img Host")});
    }

    // The menu as the GNOME top bar draws it: submenus before their entries, which name them by
    // index; the hot key apart from the label; the state of each entry; a notice when it changes
    // (the lock); an entry chosen by index does what the menu's own entry does, a disabled one nothing.
    void menuForADesktopThatDrawsIt()
    {
        m_status->setCaptureTargets([] { return captureTargetChoices({}, {QStringLiteral("Img Host")}, {}); }, m_machine->settings);
        QSignalSpy changed(m_status.get(), &StatusItemController::menuChanged);
        const auto indexOf = [this](const QString &label) {
            const QList<MenuEntry> entries = m_status->menuEntries();
            return int(std::find_if(entries.begin(), entries.end(), [&](const MenuEntry &e) { return e.label == label; }) - entries.begin());
        };
        QList<MenuEntry> entries = m_status->menuEntries();
        QCOMPARE(entries.value(0).label, QStringLiteral("Unlock\u2026"));
        const int targets = indexOf(QStringLiteral("Upload captures to"));
        QStringList inTargets;
        for (const MenuEntry &entry : std::as_const(entries)) {
            if (entry.parent == targets)
                inTargets.append(entry.label + (entry.checked ? QStringLiteral(" (checked)") : QString()));
        }
        QCOMPARE(inTargets, (QStringList{"HTTPS endpoint (checked)", "Img Host", "Clipboard only"}));
        QCOMPARE(entries.value(indexOf(QStringLiteral("Clipboard only"))).checkable, true);
        const MenuEntry status = entries.value(indexOf(m_store->statusText()));
        QVERIFY(!status.enabled);
        QVERIFY(std::any_of(entries.begin(), entries.end(), [](const MenuEntry &e) { return e.label.isEmpty(); })); // separators

        m_status->activateMenuEntry(indexOf(QStringLiteral("Clipboard only")));
        QCOMPARE(m_machine->settings.value(QStringLiteral("tesmor.captureTarget")).toString(), QStringLiteral("clipboard"));

        unlockWith(Outcome::verified);
        QTRY_VERIFY(!changed.isEmpty());
        entries = m_status->menuEntries();
        const MenuEntry history = entries.value(0);
        QCOMPARE(history.label, QStringLiteral("Clipboard History"));
        QVERIFY(!history.shortcut.isEmpty());
        QSignalSpy opened(m_status.get(), &StatusItemController::clipboardRequested);
        m_status->activateMenuEntry(indexOf(m_store->statusText())); // disabled
        m_status->activateMenuEntry(int(entries.size()));
        QCOMPARE(opened.size(), 0);
        m_status->activateMenuEntry(0);
        QCOMPARE(opened.size(), 1);
    }

    void titleGoesToTheTooltip()
    {
        m_status->setTitle(QStringLiteral("Uploading\u2026"));
        QCOMPARE(m_status->trayIcon().toolTip(), QStringLiteral("Uploading\u2026"));
        m_status->setTitle({});
        QCOMPARE(m_status->trayIcon().toolTip(), QStringLiteral("Tesmor"));
    }
};

QTEST_MAIN(TestStatusItem)
#include "tst_statusitem.moc"
