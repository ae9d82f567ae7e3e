#pragma once

#include "platform/MenuEntry.h"

#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <utility>

class QAction;
class QSettings;
class QSystemTrayIcon;

namespace tesmor {

struct CaptureTargetChoice;

class HistoryStore;
class HotkeyManager;
class LoginItem;
class StatusTitleLabel;
class TrayHost;

// The tray icon and its menu: the three shared actions, the history's lock state, launch at login,
// the settings, the newest clips, clearing the history and quitting. The menu is rebuilt whenever the lock state or the status text
// changes; while the history is locked the icon is faded and carries a lock badge.
class StatusItemController : public QObject {
    Q_OBJECT

public:
    // `hotkeys`, when given, names the keys in use in the shortcut column, else the built-in ones.
    // The icon shows once `trayHost` is present; without one, at once.
    StatusItemController(HistoryStore &store, LoginItem &loginItem, const HotkeyManager *hotkeys = nullptr,
                         TrayHost *trayHost = nullptr, QObject *parent = nullptr);
    ~StatusItemController() override;

    bool showsIcon() const { return m_tray != nullptr; }
    QSystemTrayIcon &trayIcon() const { return *m_tray; } // only while showsIcon()
    QMenu &menu() const { return *m_menu; } // one menu for its whole life; a rebuild refills it
    bool showsLockedIcon() const { return m_iconLocked; }
    // The clear-history confirmation while it is open.
    QMessageBox *clearConfirmation() const { return m_confirmation; }

    // Information lines under the history's status: what the desktop does not allow (no clipboard
    // capture, no global hot keys) and what to do instead. Empty on a desktop that allows it all.
    void setDesktopNotes(const QStringList &notes);
    QStringList desktopNotes() const { return m_desktopNotes; }
    // An entry under the notes that does what they ask for (enabling Tesmor's desktop extension);
    // choosing it emits desktopRemedyRequested. An empty text removes it.
    void setDesktopRemedy(const QString &text);

    // The "Upload captures to" submenu: `choices` is asked each time it opens; choosing one writes
    // tesmor.captureTarget to `settings`. Without a call there is no such submenu.
    using CaptureTargetSource = std::function<QList<CaptureTargetChoice>()>;
    void setCaptureTargets(CaptureTargetSource choices, QSettings &settings);

    // How many of the newest clips the "Recent clips" submenu lists, and how long a title there is.
    static constexpr int recentCount = 5;
    static constexpr int recentTitleLength = 48;
    QMenu *recentMenu() const { return m_recentMenu; }
    // The menu as a desktop that draws it itself shows it: menuChanged() tells when this changes
    // (entries, their state, or the lock badge); activateMenuEntry() does what choosing the entry
    // at that index does.
    QList<MenuEntry> menuEntries() const;
    void activateMenuEntry(int index);

    // The status title: progress texts of a running action; empty hides it.
    void setTitle(const QString &title);

    // The hot keys changed: the menu names the new ones.
    void hotkeysChanged() { rebuildMenu(); }
    QString title() const { return m_title; }

Q_SIGNALS:
    void clipboardRequested();
    void captureRequested(); // a region
    void captureScreenRequested();
    void captureWindowRequested();
    void filesRequested();
    void settingsRequested();
    // A clip of the "Recent clips" submenu was chosen: it goes back on the clipboard.
    void recentClipChosen(const QUuid &id);
    void quitRequested();
    void desktopRemedyRequested();
    void menuChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showIcon();
    QList<std::pair<QAction *, int>> menuActions() const;
    void rebuildMenu();
    void refreshClearEntry();
    void refreshRecentClips();
    void toggleLogin();
    void confirmClearHistory();
    void addCaptureTargetMenu();
    void fillCaptureTargets(QMenu &submenu);

    HistoryStore &m_store;
    LoginItem &m_loginItem;
    const HotkeyManager *m_hotkeys;
    QPointer<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<StatusTitleLabel> m_titleLabel;
    QIcon m_icon;
    QIcon m_lockedIcon;
    bool m_iconLocked = false;
    QAction *m_clearAction = nullptr;
    QPointer<QMenu> m_recentMenu;
    QAction *m_filesAction = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QString m_title;
    QStringList m_desktopNotes;
    QString m_desktopRemedy;
    CaptureTargetSource m_captureTargets;
    QSettings *m_settings = nullptr;
    bool m_menuChangePending = false;
};

} // namespace tesmor
