#include "app/StatusItemController.h"

#include "app/LoginItem.h"
#include "app/StatusTitleLabel.h"
#include "history/HistoryStore.h"

#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>

namespace tesmor {

namespace {

const QString iconResource = QStringLiteral(":/icons/com.vorlake.Tesmor.svg");

// The icon at half strength, for the locked state.
QIcon dimmed(const QIcon &icon)
{
    QIcon result;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setOpacity(0.4);
        icon.paint(&painter, pixmap.rect());
        painter.end();
        result.addPixmap(pixmap);
    }
    return result;
}

} // namespace

StatusItemController::StatusItemController(HistoryStore &store, LoginItem &loginItem, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_loginItem(loginItem)
    , m_tray(std::make_unique<QSystemTrayIcon>())
    , m_titleLabel(std::make_unique<StatusTitleLabel>())
    , m_icon(iconResource)
    , m_dimmedIcon(dimmed(m_icon))
{
    m_tray->setToolTip(QStringLiteral("Tesmor"));
    rebuildMenu();
    m_tray->show();
    connect(&m_store, &HistoryStore::isUnlockedChanged, this, &StatusItemController::rebuildMenu);
    connect(&m_store, &HistoryStore::statusTextChanged, this, &StatusItemController::rebuildMenu);
    // Clearing needs something to clear: kept current as records come and go, and when the menu opens.
    connect(&m_store, &HistoryStore::itemsChanged, this, &StatusItemController::refreshClearEntry);
}

StatusItemController::~StatusItemController()
{
    delete m_confirmation;
    m_tray.reset(); // before the menu it shows
    delete m_menu;
}

void StatusItemController::rebuildMenu()
{
    const bool unlocked = m_store.isUnlocked();
    // A new menu replaces the old one, which goes once the current event is over: the entry whose
    // action caused the rebuild may still be delivering its signal.
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu;
    connect(m_menu, &QMenu::aboutToShow, this, &StatusItemController::refreshClearEntry);
    m_menu->addAction(unlocked ? QStringLiteral("Clipboard History  \u21E7\u2318C") : QStringLiteral("Unlock with Touch ID"),
                      this, &StatusItemController::clipboardRequested);
    m_menu->addAction(QStringLiteral("Capture region  \u21E7\u23182"), this, &StatusItemController::captureRequested);
    m_menu->addAction(QStringLiteral("File browser  \u21E7\u2318F"), this, &StatusItemController::filesRequested);
    m_menu->addSeparator();
    m_menu->addAction(m_store.statusText())->setEnabled(false);
    for (const QString &note : std::as_const(m_desktopNotes))
        m_menu->addAction(note)->setEnabled(false);
    QAction *login = m_menu->addAction(QStringLiteral("Launch at login"), this, &StatusItemController::toggleLogin);
    login->setCheckable(true);
    login->setChecked(m_loginItem.isRegistered());
    m_menu->addSeparator();
    m_clearAction = m_menu->addAction(QStringLiteral("Clear History"), this, &StatusItemController::confirmClearHistory);
    refreshClearEntry();
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(QStringLiteral("Quit Tesmor"), this, &StatusItemController::quitRequested);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);

    m_tray->setContextMenu(m_menu);
    m_iconDimmed = !unlocked;
    m_tray->setIcon(m_iconDimmed ? m_dimmedIcon : m_icon);
}

void StatusItemController::refreshClearEntry()
{
    m_clearAction->setEnabled(m_store.isUnlocked() && !m_store.items().isEmpty());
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
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(clear);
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

void StatusItemController::setTitle(const QString &title)
{
    m_title = title;
    m_tray->setToolTip(title.isEmpty() ? QStringLiteral("Tesmor") : title);
    m_titleLabel->setTitle(title);
}

} // namespace tesmor
