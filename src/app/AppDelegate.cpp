/*
 * Builds the tray application's parts and wires them together: the constructor makes the history
 * store behind an unlock gate, the login item, the hotkey manager and the settings model, and
 * launch() adds the optional features from their factories, the tray controller and the clipboard
 * monitor, then connects the tray's requests and the hotkey callbacks. Every action that needs the
 * history goes through ensureUnlocked() before it acts. A single-shot timer relocks the history
 * after the configured idle minutes; it is rearmed after each unlock and whenever that setting
 * changes. terminate() runs once, and the destructor tears down the features and the tray while
 * the store still exists.
 */
#include "app/AppDelegate.h"

#include "app/HotkeyManager.h"
#include "app/LoginItem.h"
#include "app/SettingsModel.h"
#include "app/SettingsWindow.h"
#include "app/StatusItemController.h"
#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "history/UnlockGate.h"

#include <QPointer>

#include <algorithm>

namespace tesmor {

// m_settingsModel is built from *m_loginItem and *m_hotkeys, so those must be declared before it
// in the class: members initialize in declaration order, not in the order written here.
AppDelegate::AppDelegate(DesktopServices services, FeatureFactories features, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_features(std::move(features))
    , m_store(std::make_unique<HistoryStore>(
          m_services.dataRoot, new UnlockGate(m_services.keyStore, m_services.presence, m_services.bootClock,
                                              m_services.settings, &m_worker)))
    , m_loginItem(std::make_unique<LoginItem>(m_services.autostart, m_services.settings))
    , m_hotkeys(std::make_unique<HotkeyManager>(m_services.hotkeys, &m_services.settings))
    , m_settingsModel(std::make_unique<SettingsModel>(m_services.settings, *m_loginItem, *m_hotkeys))
{
    connect(m_settingsModel.get(), &SettingsModel::lockRequested, this, &AppDelegate::lockHistory);
    // A new idle time counts from now.
    connect(m_settingsModel.get(), &SettingsModel::changed, this, [this](const QString &key) {
        if (key == SettingsModel::relockMinutesKey)
            restartIdleRelock();
    });
    // Fires lockHistory once per start; restartIdleRelock rearms it.
    m_idleRelock.setSingleShot(true);
    connect(&m_idleRelock, &QTimer::timeout, this, &AppDelegate::lockHistory);
}

AppDelegate::~AppDelegate()
{
    // Features and the tray go before the store they hold.
    m_settingsWindow.reset();
    // Resets in the body run before the members' own destruction, so the store outlives all of
    // these whatever the declaration order.
    m_files.reset();
    m_capture.reset();
    m_monitor.reset();
    m_status.reset();
    m_overlay.reset();
}

void AppDelegate::launch()
{
    if (m_features.overlay)
        m_overlay = m_features.overlay(*this);
    m_status = std::make_unique<StatusItemController>(*m_store, *m_loginItem, m_hotkeys.get(), m_services.trayHost);
    connect(m_settingsModel.get(), &SettingsModel::changed, m_status.get(), [this](const QString &key) {
        // Connected with m_status as context, so the connection goes away with the controller.
        if (key.startsWith(QLatin1String("tesmor.hotkey")))
            m_status->hotkeysChanged();
    });
    connect(m_status.get(), &StatusItemController::clipboardRequested, this, &AppDelegate::handleClipboardAction);
    connect(m_status.get(), &StatusItemController::captureRequested, this, [this] { handleCaptureAction(); });
    connect(m_status.get(), &StatusItemController::captureScreenRequested, this,
            [this] { handleCaptureAction({CaptureMode::screen}); });
    connect(m_status.get(), &StatusItemController::captureWindowRequested, this,
            [this] { handleCaptureAction({CaptureMode::window}); });
    connect(m_status.get(), &StatusItemController::filesRequested, this, &AppDelegate::handleFilesAction);
    connect(m_status.get(), &StatusItemController::settingsRequested, this, &AppDelegate::handleSettingsAction);
    connect(m_status.get(), &StatusItemController::recentClipChosen, this, &AppDelegate::copyFromHistory);
    connect(m_status.get(), &StatusItemController::quitRequested, this, &AppDelegate::quitRequested);
    m_monitor = std::make_unique<ClipboardMonitor>(*m_store, m_services.clipboard, m_services.activeWindow);
    m_monitor->setSettings(&m_services.settings);
    if (m_features.capture)
        m_capture = m_features.capture(*this);
    if (m_features.fileBrowser)
        m_files = m_features.fileBrowser(*this);

    // The callbacks hold a QPointer, so a hot key that fires after the delegate is gone does
    // nothing.
    QPointer<AppDelegate> self(this);
    m_hotkeys->onClipboard = [self] {
        if (self)
            self->handleClipboardAction();
    };
    m_hotkeys->onCapture = [self] {
        if (self)
            self->handleCaptureAction();
    };
    m_hotkeys->onFiles = [self] {
        if (self)
            self->handleFilesAction();
    };
    m_hotkeys->registerHotkeys();
    m_loginItem->syncOnLaunch(); // runs on by itself; nothing waits for the legacy clean-up

    // Watched from before the first command is answered: a clip copied while the launch-time
    // unlock waits for the person is not lost but waits with the pending clips until it is over.
    m_monitor->start();
    // The returned task is not awaited; launch() returns at once while the unlock goes on.
    unlockAtLaunch();
}

QCoro::Task<> AppDelegate::unlockAtLaunch()
{
    QPointer<AppDelegate> self(this);
    // Resumes whether the unlock succeeded or not; restartIdleRelock arms the timer only if the
    // store ended up unlocked.
    co_await m_store->unlockOnLaunch();
    if (!self)
        co_return;
    restartIdleRelock();
    Q_EMIT launchFinished();
}

void AppDelegate::terminate()
{
    // A second call does nothing, so hot keys are not unregistered and the store is not persisted
    // twice.
    if (m_terminated)
        return;
    m_terminated = true;
    m_hotkeys->unregisterHotkeys();
    m_store->persist(true);
}

QCoro::Task<bool> AppDelegate::ensureUnlocked()
{
    QPointer<AppDelegate> self(this);
    // An already loaded store skips the unlock, and the answer is simply whether it is unlocked.
    if (!m_store->isLoaded())
        co_await m_store->unlockOnLaunch();
    // Still locked (cancelled, failed, nothing to ask with): the gate's status text says why.
    if (!self)
        co_return false;
    restartIdleRelock();
    co_return m_store->isUnlocked();
}

void AppDelegate::restartIdleRelock()
{
    const int minutes = m_settingsModel->relockMinutes();
    // Zero or negative minutes, or a locked store, stop the timer; e.g. 15 fires 15 minutes after
    // the last restart, since each start pushes the deadline back.
    if (minutes > 0 && m_store->isUnlocked())
        m_idleRelock.start(std::chrono::minutes(minutes));
    else
        m_idleRelock.stop();
}

void AppDelegate::lockHistory()
{
    // Stopped first so a pending timeout cannot lock once more.
    m_idleRelock.stop();
    // What it shows comes from the decrypted history.
    if (m_overlay && m_overlay->isVisible())
        m_overlay->close();
    m_store->lock();
}

void AppDelegate::sessionLocked()
{
    if (m_settingsModel->relocksOnSessionLock())
        lockHistory();
}

void AppDelegate::suspending()
{
    if (m_settingsModel->relocksOnSuspend())
        lockHistory();
}

void AppDelegate::copyFromHistory(const QUuid &id)
{
    const QList<HistoryItem> &items = m_store->items();
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const HistoryItem &item) { return item.id == id; });
    if (found == items.cend())
        return;
    const HistoryItem item = *found; // touch() reorders the list it lives in
    writeOwnClip(m_services.clipboard, clipboardDataOf(item, *m_store), m_monitor.get());
    m_store->touch(item);
}

void AppDelegate::handleSettingsAction()
{
    // Made on the first request and kept; later requests present the same window again.
    if (!m_settingsWindow)
        m_settingsWindow = std::make_unique<SettingsWindow>(*m_settingsModel);
    m_settingsWindow->present();
}

void AppDelegate::handleClipboardAction()
{
    // The handlers start their coroutine without awaiting it, so signal slots and hot key
    // callbacks return immediately.
    clipboardAction();
}

void AppDelegate::handleCaptureAction(CaptureRequest request)
{
    captureAction(request);
}

void AppDelegate::handleFilesAction()
{
    filesAction();
}

QCoro::Task<> AppDelegate::clipboardAction()
{
    // Works as a toggle: a visible overlay is closed with no unlock check, otherwise the unlock
    // comes first.
    if (m_overlay && m_overlay->isVisible()) {
        m_overlay->close();
        co_return;
    }
    QPointer<AppDelegate> self(this);
    // self is checked after the await because the delegate may be destroyed while the unlock
    // waits.
    if (co_await ensureUnlocked() && self && m_overlay)
        m_overlay->show();
}

QCoro::Task<> AppDelegate::captureAction(CaptureRequest request)
{
    QPointer<AppDelegate> self(this);
    // When the feature's factory was absent the action stops after the unlock.
    if (co_await ensureUnlocked() && self && m_capture)
        m_capture->captureAndUpload(request);
}

QCoro::Task<> AppDelegate::filesAction()
{
    QPointer<AppDelegate> self(this);
    if (co_await ensureUnlocked() && self && m_files)
        co_await m_files->reloadSitesAndShow();
}

} // namespace tesmor
