#pragma once

#include "app/FeatureHooks.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <memory>

class QSettings;

namespace tesmor {

class ActiveWindow;
class Autostart;
class BootClock;
class Clipboard;
class ClipboardMonitor;
class GlobalHotkeys;
class HistoryStore;
class HotkeyManager;
class KeyStore;
class LoginItem;
class PresenceCheck;
class SettingsModel;
class SettingsWindow;
class StatusItemController;
class TrayHost;

// The operating-system services the application is built on; main() chooses the implementations.
struct DesktopServices {
    KeyStore &keyStore;
    PresenceCheck &presence;
    const BootClock &bootClock;
    QSettings &settings;
    Clipboard &clipboard;
    ActiveWindow &activeWindow;
    GlobalHotkeys &hotkeys;
    Autostart &autostart;
    QString dataRoot; // vault.enc, images/, sites.enc
    TrayHost *trayHost = nullptr; // none: the tray icon shows at once
};

// The tray application: owns every long-lived object, runs the launch sequence, the three shared
// actions (each unlocks the history first) and the orderly quit.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    AppDelegate(DesktopServices services, FeatureFactories features, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Makes the tray, the monitor and the features, takes the hot keys, syncs launch at login,
    // starts the monitor, then unlocks the history.
    void launch();
    // The quit: hot keys released, then the history written and waited for.
    void terminate();

    // The shared actions; each returns at once and does its work in a task of its own.
    void handleClipboardAction();
    void handleCaptureAction(CaptureRequest request = {});
    void handleFilesAction();
    // Puts the record with `id` back on the clipboard and at the front of the history.
    void copyFromHistory(const QUuid &id);
    // Opens "Tesmor — Settings" (made on first use) in front.
    void handleSettingsAction();

    // Forgets the decrypted history until the next use asks for presence again.
    void lockHistory();
    // The desktop's session was locked (screen locker) / the machine is about to sleep: the
    // history relocks when the settings say so (both on by default).
    void sessionLocked();
    void suspending();

    const DesktopServices &services() const { return m_services; }
    HistoryStore &store() const { return *m_store; }
    ClipboardMonitor *monitor() const { return m_monitor.get(); }
    StatusItemController *status() const { return m_status.get(); }
    HotkeyManager &hotkeys() const { return *m_hotkeys; }
    LoginItem &loginItem() const { return *m_loginItem; }
    SettingsModel &settingsModel() const { return *m_settingsModel; }
    SettingsWindow *settingsWindow() const { return m_settingsWindow.get(); }
    // Runs while the history is unlocked and tesmor.relockMinutes is set; its end locks.
    QTimer &idleRelockTimer() { return m_idleRelock; }

Q_SIGNALS:
    // Asks the application to quit (menu, command line); main() connects it to the event loop.
    void quitRequested();
    // The launch-time unlock attempt is over.
    void launchFinished();

private:
    QCoro::Task<> unlockAtLaunch();
    QCoro::Task<bool> ensureUnlocked();
    QCoro::Task<> clipboardAction();
    QCoro::Task<> captureAction(CaptureRequest request);
    QCoro::Task<> filesAction();
    // Starts the idle relock count again after a use of the history.
    void restartIdleRelock();

    DesktopServices m_services;
    FeatureFactories m_features;
    QThreadPool m_worker; // keyring and presence checks
    std::unique_ptr<HistoryStore> m_store;
    std::unique_ptr<LoginItem> m_loginItem;
    std::unique_ptr<HotkeyManager> m_hotkeys;
    std::unique_ptr<SettingsModel> m_settingsModel;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    QTimer m_idleRelock;
    std::unique_ptr<OverlayPresenter> m_overlay;
    std::unique_ptr<StatusItemController> m_status;
    std::unique_ptr<ClipboardMonitor> m_monitor;
    std::unique_ptr<CaptureStarter> m_capture;
    std::unique_ptr<FileBrowserPresenter> m_files;
    bool m_terminated = false;
};

} // namespace tesmor
