#include "app/StatusItemController.h"

#include "app/HotkeyManager.h"
#include "app/LoginItem.h"
#include "app/StatusTitleLabel.h"
#include "capture/CaptureConfig.h"
#include "capture/CaptureTarget.h"
#include "history/HistoryStore.h"
#include "platform/TrayHost.h"

#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>

namespace tesmor {

namespace {

const QString iconResource = QStringLiteral(":/icons/com.vorlake.Tesmor.svg");

// A padlock in the lower right corner of a `side`-pixel icon: amber with a dark outline, so it
// reads on light and dark panels.
void paintLockBadge(QPainter &painter, int side)
{
    const qreal unit = side / 22.0;
    const QColor outline(0x12, 0x35, 0x3a);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(unit, unit);
    QPen shacklePen(outline, 3.4);
    painter.setPen(shacklePen);
    painter.setBrush(Qt::NoBrush);
    const QRectF shackle(13.2, 10.2, 5.6, 6.4);
    painter.drawArc(shackle, 0, 180 * 16);
    shacklePen.setColor(QColor(0xf2, 0xb1, 0x34));
    shacklePen.setWidthF(1.4);
    painter.setPen(shacklePen);
    painter.drawArc(shackle, 0, 180 * 16);
    painter.setPen(QPen(outline, 1.1));
    painter.setBrush(QColor(0xf2, 0xb1, 0x34));
    painter.drawRoundedRect(QRectF(11.6, 13.4, 8.8, 7.4), 1.4, 1.4);
    painter.restore();
}

// The icon faded behind a lock badge, for the locked state.
QIcon locked(const QIcon &icon)
{
    QIcon result;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(0.55);
        icon.paint(&painter, pixmap.rect());
        painter.setOpacity(1);
        paintLockBadge(painter, side);
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace

StatusItemController::StatusItemController(HistoryStore &store, LoginItem &loginItem, const HotkeyManager *hotkeys,
                                           TrayHost *trayHost, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_loginItem(loginItem)
    , m_hotkeys(hotkeys)
    , m_titleLabel(std::make_unique<StatusTitleLabel>())
    , m_icon(iconResource)
    , m_lockedIcon(locked(m_icon))
{
    rebuildMenu();
    // Qt settles how it shows an icon when the icon is made: one made before the tray host
    // exists would never show, so it is made once the host is there.
    if (!trayHost || trayHost->isPresent())
        showIcon();
    else
        connect(trayHost, &TrayHost::appeared, this, &StatusItemController::showIcon, Qt::SingleShotConnection);
    connect(&m_store, &HistoryStore::isUnlockedChanged, this, &StatusItemController::rebuildMenu);
    connect(&m_store, &HistoryStore::statusTextChanged, this, &StatusItemController::rebuildMenu);
    // Clearing needs something to clear: kept current as records come and go, and when the menu opens.
    connect(&m_store, &HistoryStore::itemsChanged, this, &StatusItemController::refreshClearEntry);
    connect(&m_store, &HistoryStore::itemsChanged, this, &StatusItemController::refreshRecentClips);
}

StatusItemController::~StatusItemController()
{
    delete m_confirmation;
    m_tray.reset(); // before the menu it shows
    delete m_menu;
}

void StatusItemController::showIcon()
{
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setToolTip(m_title.isEmpty() ? QStringLiteral("Tesmor") : m_title);
    // A click on the icon does what people expect of it; the menu stays on the other button.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT clipboardRequested();
    });
    m_tray->setContextMenu(m_menu);
    rebuildMenu(); // the icon and the entries that depend on the tray
    m_tray->show();
}

void StatusItemController::rebuildMenu()
{
    const bool unlocked = m_store.isUnlocked();
    // One menu for the tray's whole life, refilled: the tray exports it on the desktop's bus, and a
    // replaced menu would leave requests already queued for the old one to an object half torn down.
    if (!m_menu) {
        m_menu = new QMenu;
        m_menu->installEventFilter(this);
        connect(m_menu, &QMenu::aboutToShow, this, &StatusItemController::refreshClearEntry);
    }
    // The old entries go once the current event is over: the one whose action caused the rebuild
    // may still be delivering its signal.
    const QList<QAction *> oldEntries = m_menu->actions();
    for (QAction *action : oldEntries) {
        m_menu->removeAction(action);
        QObject *owner = action->menu<QMenu *>();
        if (!owner)
            owner = action;
        if (owner->parent() == m_menu)
            owner->deleteLater();
    }
    // The global hot keys show in the shortcut column; while the menu is open they do the same.
    QList<std::pair<QAction *, HotkeyManager::Id>> hotkeyEntries;
    const auto addHotkeyEntry = [&](const QString &title, HotkeyManager::Id id, void (StatusItemController::*signal)()) {
        QAction *action = m_menu->addAction(title, this, signal);
        action->setShortcut(m_hotkeys ? m_hotkeys->keys(id) : HotkeyManager::keysOf(id));
        action->setShortcutVisibleInContextMenu(true);
        hotkeyEntries.append({action, id});
    };
    if (unlocked)
        addHotkeyEntry(QStringLiteral("Clipboard History"), HotkeyManager::clipboardId, &StatusItemController::clipboardRequested);
    else
        m_menu->addAction(QStringLiteral("Unlock\u2026"), this, &StatusItemController::clipboardRequested);
    addHotkeyEntry(QStringLiteral("Capture region"), HotkeyManager::captureId, &StatusItemController::captureRequested);
    m_menu->addAction(QStringLiteral("Capture screen"), this, &StatusItemController::captureScreenRequested);
    m_menu->addAction(QStringLiteral("Capture window"), this, &StatusItemController::captureWindowRequested);
    addHotkeyEntry(QStringLiteral("File browser"), HotkeyManager::filesId, &StatusItemController::filesRequested);
    m_filesAction = hotkeyEntries.last().first;
    if (m_captureTargets)
        addCaptureTargetMenu();
    m_menu->addSeparator();
    m_menu->addAction(m_store.statusText())->setEnabled(false);
    for (const QString &note : std::as_const(m_desktopNotes))
        m_menu->addAction(note)->setEnabled(false);
    if (!m_desktopRemedy.isEmpty())
        m_menu->addAction(m_desktopRemedy, this, &StatusItemController::desktopRemedyRequested);
    QAction *login = m_menu->addAction(QStringLiteral("Launch at login"), this, &StatusItemController::toggleLogin);
    login->setCheckable(true);
    login->setChecked(m_loginItem.isRegistered());
    if (!m_loginItem.canRegister()) {
        // Only the installed program is started at login; a check box that stays off says nothing.
        login->setEnabled(false);
        login->setToolTip(QStringLiteral("Only an installed Tesmor can launch at login (this one runs from %1)")
                              .arg(QCoreApplication::applicationDirPath()));
        m_menu->setToolTipsVisible(true);
    }
    m_menu->addAction(QStringLiteral("Settings\u2026"), this, &StatusItemController::settingsRequested);
    m_menu->addSeparator();
    m_recentMenu = m_menu->addMenu(QStringLiteral("Recent clips"));
    m_recentMenu->installEventFilter(this); // its entries change with the history
    refreshRecentClips();
    m_clearAction = m_menu->addAction(QStringLiteral("Clear History"), this, &StatusItemController::confirmClearHistory);
    refreshClearEntry();
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit Tesmor"), this, &StatusItemController::quitRequested);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);

    // A menu Qt draws itself names the Super key "Meta"; the desktop's own menus (the tray's
    // D-Bus menu) say "Super" from the shortcut. Text after a tab takes the shortcut's place.
    if (!m_menu->platformMenu()) {
        for (const auto &[action, id] : std::as_const(hotkeyEntries))
            action->setText(action->text() + QLatin1Char('\t') + HotkeyManager::labelOf(action->shortcut()[0]));
    }
    m_iconLocked = !unlocked;
    if (m_tray)
        m_tray->setIcon(m_iconLocked ? m_lockedIcon : m_icon);
}

void StatusItemController::refreshClearEntry()
{
    m_clearAction->setEnabled(m_store.isUnlocked() && !m_store.items().isEmpty());
}

void StatusItemController::refreshRecentClips()
{
    if (!m_recentMenu)
        return;
    m_recentMenu->clear();
    const QList<HistoryItem> &items = m_store.items();
    const bool shown = m_store.isUnlocked() && !items.isEmpty();
    m_recentMenu->menuAction()->setEnabled(shown);
    if (!shown)
        return;
    for (const HistoryItem &item : items.mid(0, recentCount)) {
        QString title = item.displayTitle().simplified();
        if (title.size() > recentTitleLength)
            title = title.left(recentTitleLength - 1).trimmed() + QChar(0x2026);
        // A single & would underline the next letter instead of showing.
        title.replace(QLatin1Char('&'), QLatin1String("&&"));
        // Queued: putting the clip back refills this submenu, which deletes the entry.
        m_recentMenu->addAction(title, this, [this, id = item.id] {
            QMetaObject::invokeMethod(this, [this, id] { Q_EMIT recentClipChosen(id); }, Qt::QueuedConnection);
        });
    }
}

void StatusItemController::toggleLogin()
{
    m_loginItem.setEnabled(!m_loginItem.isRegistered());
    rebuildMenu();
}

void StatusItemController::confirmClearHistory()
{
    if (m_confirmation) {
        m_confirmation->raise();
        m_confirmation->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tesmor"), QStringLiteral("Clear clipboard history?"));
    box->setInformativeText(QStringLiteral("This permanently deletes the encrypted history on this computer."));
    QPushButton *clear = box->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return must not wipe the history: the safe answer is the default one.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_confirmation = box;
    connect(box, &QMessageBox::finished, this, [this, box, clear] {
        if (box->clickedButton() == clear) {
            m_store.clearAll();
            rebuildMenu();
        }
    });
    // Not modal in the event-loop sense: the answer arrives through finished().
    box->open();
    box->raise();
    box->activateWindow();
}

void StatusItemController::setDesktopNotes(const QStringList &notes)
{
    if (notes == m_desktopNotes)
        return;
    m_desktopNotes = notes;
    rebuildMenu();
}

void StatusItemController::setDesktopRemedy(const QString &text)
{
    if (text == m_desktopRemedy)
        return;
    m_desktopRemedy = text;
    rebuildMenu();
}

void StatusItemController::setCaptureTargets(CaptureTargetSource choices, QSettings &settings)
{
    const bool shown = bool(m_captureTargets);
    m_captureTargets = std::move(choices);
    m_settings = &settings;
    // Into the menu the tray shows: a new menu would leave the tray host without one for a moment.
    if (!shown)
        addCaptureTargetMenu();
}

void StatusItemController::addCaptureTargetMenu()
{
    auto *targets = new QMenu(QStringLiteral("Upload captures to"), m_menu);
    targets->installEventFilter(this);
    connect(targets, &QMenu::aboutToShow, this, [this, targets] { fillCaptureTargets(*targets); });
    fillCaptureTargets(*targets);
    m_menu->insertMenu(m_filesAction, targets);
}

void StatusItemController::fillCaptureTargets(QMenu &submenu)
{
    submenu.clear();
    for (const CaptureTargetChoice &choice : m_captureTargets()) {
        QAction *action = submenu.addAction(choice.label, this, [this, &submenu, target = choice.target] {
            m_settings->setValue(QLatin1String(captureSettings::captureTarget), target);
            // The check mark moves once this entry's signal is over (refilling deletes the entry).
            QMetaObject::invokeMethod(&submenu, [this, &submenu] { fillCaptureTargets(submenu); }, Qt::QueuedConnection);
        });
        action->setCheckable(true);
        action->setChecked(choice.chosen);
    }
}

bool StatusItemController::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // Entries come, go and change many at a time (a rebuild, a refill): one notice for them all.
    if ((type == QEvent::ActionAdded || type == QEvent::ActionChanged || type == QEvent::ActionRemoved) && !m_menuChangePending) {
        m_menuChangePending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_menuChangePending = false;
                Q_EMIT menuChanged();
            },
            Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

// The visible entries in the order of menuEntries(), each submenu followed by its own, with the
// index of the submenu each is in (-1: the menu itself).
QList<std::pair<QAction *, int>> StatusItemController::menuActions() const
{
    QList<std::pair<QAction *, int>> actions;
    const auto collect = [&actions](const auto &self, const QMenu &menu, int parent) -> void {
        for (QAction *action : menu.actions()) {
            if (!action->isVisible())
                continue;
            actions.append({action, parent});
            if (action->menu())
                self(self, *action->menu(), int(actions.size() - 1));
        }
    };
    collect(collect, *m_menu, -1);
    return actions;
}

QList<MenuEntry> StatusItemController::menuEntries() const
{
    const QList<std::pair<QAction *, int>> actions = menuActions();
    QList<MenuEntry> entries;
    entries.reserve(actions.size());
    for (const auto &[action, parent] : actions) {
        MenuEntry entry;
        entry.parent = parent;
        if (!action->isSeparator()) {
            // A menu Qt draws carries the hot key after a tab (see rebuildMenu); a desktop shows it apart.
            entry.label = action->text().section(u'\t', 0, 0);
            entry.shortcut = action->text().section(u'\t', 1);
        }
        entry.enabled = action->isEnabled();
        entry.checkable = action->isCheckable();
        entry.checked = action->isChecked();
        entries.append(entry);
    }
    return entries;
}

void StatusItemController::activateMenuEntry(int index)
{
    const QList<std::pair<QAction *, int>> actions = menuActions();
    if (index < 0 || index >= actions.size())
        return;
    QAction *action = actions.at(index).first;
    if (action->isEnabled() && !action->isSeparator() && !action->menu())
        action->trigger();
}

void StatusItemController::setTitle(const QString &title)
{
    m_title = title;
    if (m_tray)
        m_tray->setToolTip(title.isEmpty() ? QStringLiteral("Tesmor") : title);
    m_titleLabel->setTitle(title);
}

} // namespace tesmor
