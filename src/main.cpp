// The composition root: builds the platform services, injects them, runs the tray application or
// the command line, and hands a request to the running instance when there is one.
#include "app/AppDelegate.h"
#include "app/HotkeyManager.h"
#include "app/CoreDumps.h"
#include "app/DialogConversation.h"
#include "app/InstanceChannel.h"
#include "app/InstanceCommands.h"
#include "app/QuitSignals.h"
#include "app/SettingsModel.h"
#include "app/SettingsFile.h"
#include "app/StatusItemController.h"
#include "app/cli/CommandLine.h"
#include "app/cli/DataRootLock.h"
#include "app/cli/HistoryCommands.h"
#include "app/cli/RemoteCommands.h"
#include "app/cli/SiteCommands.h"
#include "app/cli/UploaderCommands.h"
#include "browser/FileBrowserWindow.h"
#include "browser/TransferJournal.h"
#include "capture/CaptureConfig.h"
#include "capture/CaptureTarget.h"
#include "capture/RegionToolChain.h"
#include "capture/ScreenCaptureUploader.h"
#include "capture/StatusFlasher.h"
#include "capture/UploaderStore.h"
#include "crypto/CryptoLibrary.h"
#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "history/PasteService.h"
#include "history/UnlockGate.h"
#include "overlay/OverlayController.h"
#include "platform/gnome/GnomeClipboard.h"
#include "platform/gnome/GnomeDesktop.h"
#include "platform/gnome/GnomeIndicator.h"
#include "platform/gnome/GnomeShell.h"
#include "platform/login1/SessionWatcher.h"
#include "platform/null/NullDesktop.h"
#include "platform/null/NullPasteSupport.h"
#include "platform/pam/PamPresenceCheck.h"
#include "platform/pam/TerminalConversation.h"
#include "platform/portal/PortalGlobalHotkeys.h"
#include "platform/portal/PortalScreenshot.h"
#include "platform/proc/ProcBootClock.h"
#include "platform/secretservice/SecretServiceKeyStore.h"
#include "platform/notify/DBusNotifier.h"
#include "platform/notify/StatusNotifierHost.h"
#include "platform/tools/CommandLineRegionCapture.h"
#include "platform/wayland/WaylandActiveWindow.h"
#include "platform/wayland/WaylandClipboard.h"
#include "platform/wayland/WaylandConnection.h"
#include "platform/wayland/WaylandKeySender.h"
#include "platform/wayland/WaylandSession.h"
#include "platform/x11/QtClipboard.h"
#include "platform/x11/X11ActiveWindow.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "platform/x11/X11KeySender.h"
#include "platform/xdg/XdgAppDirectory.h"
#include "platform/xdg/XdgAutostart.h"
#include "platform/xdg/XdgDesktopEntries.h"
#include "storage/ReplacingFile.h"
#include "storage/ShareLink.h"
#include "storage/SiteStore.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <malloc.h>
#include <fcntl.h>
#include <unistd.h>

using namespace tesmor;

namespace {

void setApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tesmor"));
    QCoreApplication::setApplicationName(QStringLiteral("Tesmor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESMOR_VERSION));
}

QString dataRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tesmor");
}

// The vault key of the history `unlockedStore` gives, for the commands on the saved sites.
UnlockForCommand keyOf(std::function<HistoryStore *()> unlockedStore)
{
    return [unlockedStore = std::move(unlockedStore)]() -> std::optional<VaultKey> {
        const HistoryStore *store = unlockedStore();
        return store ? store->gate().key() : std::nullopt;
    };
}

// The command groups that read or change Tesmor's data, over the history `unlockedStore` gives.
// While the tray application runs, they are carried out by it: one writer of every file.
QList<CommandGroup> dataCommands(std::function<HistoryStore *()> unlockedStore)
{
    return {historyCommands(unlockedStore), siteCommands(keyOf(unlockedStore)), uploaderCommands(keyOf(unlockedStore))};
}

// What the storage clients need of this installation.
StorageFactory::Environment storageEnvironment()
{
    return StorageFactory::Environment{dataRoot(), QSettings().value(QStringLiteral("tesmor.caFile")).toString(), {}, {}, {}};
}

// The link expiry of tesmor.linkExpiry, read anew for every link.
QString linkExpirySetting()
{
    return QSettings().value(QStringLiteral("tesmor.linkExpiry"), QString::fromLatin1(defaultLinkExpiry)).toString();
}

// SFTP passphrases and keyboard-interactive prompts asked on the terminal, as ssh asks them;
// without a terminal there is nobody to ask (an encrypted key then fails with a clear error).
LoginPrompt terminalLoginPrompt()
{
    auto terminal = std::make_shared<TerminalConversation>();
    if (!terminal->canAsk())
        return {};
    return [terminal](const LoginQuestion &question) {
        const std::optional<QString> answer = question.echo
            ? terminal->askVisible(question.title, question.prompt, question.instruction)
            : terminal->askSecret(question.title, question.prompt, question.instruction);
        terminal->finish(); // the next question names its key or host again
        return answer;
    };
}

// Transfers run in the command's own process: they may take long and change no local state.
CommandGroup localRemoteCommands(std::function<HistoryStore *()> unlockedStore)
{
    StorageFactory::Environment environment = storageEnvironment();
    environment.askLogin = terminalLoginPrompt();
    return remoteCommands(keyOf(std::move(unlockedStore)), std::move(environment), linkExpirySetting());
}

// The store when it is unlocked; any status but plain "Unlocked" is worth telling the user.
HistoryStore *unlockedOrReported(HistoryStore &store)
{
    if (store.statusText() != QLatin1String("Unlocked"))
        QTextStream(stderr) << "tesmor: " << store.statusText() << "\n";
    return store.isUnlocked() ? &store : nullptr;
}

// The history of one command-line run. It unlocks like the tray application does: silently within
// a boot, else asking on the terminal.
class TerminalHistory {
public:
    // Without `mayAsk` the unlock never reads the terminal: it succeeds silently or fails.
    explicit TerminalHistory(bool mayAsk)
        : m_conversation(mayAsk ? QStringLiteral("/dev/tty") : QString())
    {
    }

    HistoryStore *unlocked()
    {
        if (!m_store) {
            keepSettingsPrivate(m_settings.fileName()); // the unlock writes to it
            m_store = std::make_unique<HistoryStore>(
                dataRoot(), new UnlockGate(m_keyStore, m_presence, m_bootClock, m_settings, QThreadPool::globalInstance()));
            m_store->setRetention(HistoryRetention::fromSettings(m_settings));
        }
        QCoro::waitFor(m_store->unlockOnLaunch());
        return unlockedOrReported(*m_store);
    }

private:
    QSettings m_settings;
    SecretServiceKeyStore m_keyStore;
    TerminalConversation m_conversation;
    PamPresenceCheck m_presence{m_conversation};
    ProcBootClock m_bootClock;
    std::unique_ptr<HistoryStore> m_store;
};

// The clipboard overlay as the tray application opens and closes it; its notices show in the
// tray's status title.
class OverlayFeature final : public OverlayPresenter {
public:
    OverlayFeature(AppDelegate &delegate, ActiveWindow &activeWindow, KeySender &keys, DesktopPinning &pinning,
                   const AppDirectory &apps, StatusFlasher &status)
        : m_paste(delegate.services().clipboard, [&delegate] { return delegate.monitor(); }, activeWindow, keys, apps)
        , m_controller(delegate.store(), m_paste, activeWindow, pinning, apps)
    {
        QObject::connect(&m_controller, &OverlayController::noticeRequested, &status, &StatusFlasher::flash);
    }

    bool isVisible() const override { return m_controller.isVisible(); }
    void show() override { m_controller.show(); }
    void close() override { m_controller.dismiss(); }

private:
    PasteService m_paste;
    OverlayController m_controller;
};

// The file browser as the tray application opens it; its links go on the clipboard and into the
// history like a capture's, and transfers that end while its window is away are notified.
class FileBrowserFeature final : public FileBrowserPresenter {
public:
    FileBrowserFeature(SiteStore &sites, AppDelegate &delegate, Notifier &notifier)
        : m_browser(sites, factoryClients(storageEnvironment()), QDir::homePath())
        , m_settings(delegate.settingsModel())
    {
        m_browser.notifyWhileHidden(notifier);
        m_browser.model().setLinkHandling(
            [](const StorageSite &site, const QString &path) {
                return shareLink(site, path, parseLinkExpiry(linkExpirySetting()));
            },
            [&delegate](const QString &link) {
                copyOwnText(delegate.services().clipboard, delegate.monitor(), delegate.store(), link);
            });
    }

    QCoro::Task<> reloadSitesAndShow() override
    {
        // The default local folder as it is set when the browser first opens; afterwards the
        // pane stays where the person went.
        if (!m_browser.window()) {
            const QString folder = m_settings.localFolderPath();
            if (!folder.isEmpty())
                m_browser.model().openLocal(LocalItem{QFileInfo(folder).fileName(), folder, true, 0, std::nullopt});
        }
        m_browser.show();
        co_return;
    }

private:
    FileBrowser m_browser;
    const SettingsModel &m_settings;
};

// Capture and upload as the tray application runs it; its texts show in the tray's title, and
// its outcome also as a desktop notification.
class CaptureFeature final : public CaptureStarter {
public:
    CaptureFeature(AppDelegate &delegate, const QSettings &settings, StatusFlasher &status, CaptureDestinations destinations,
                   Notifier &notifier)
        : m_config(settings, CaptureConfig::installedDefaultsFile())
        , m_portal(QDBusConnection::sessionBus())
        , m_wholeScreenPortal(QDBusConnection::sessionBus(), false)
        , m_commandLine([this, &delegate] {
            // Only X11 window ids mean anything to the tools that take one.
            const std::optional<FrontWindow> front = delegate.services().activeWindow.front();
            const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
            return m_config.toolCommand(m_regionTool.mode(), front && x11 ? front->windowId : 0);
        })
        , m_regionTool(m_config, m_portal, m_commandLine, &m_wholeScreenPortal)
        , m_uploader(delegate.store(), delegate.services().clipboard, [&delegate] { return delegate.monitor(); },
                     m_regionTool, m_config, status)
    {
        QObject::connect(&m_uploader, &ScreenCaptureUploader::linkCopied, &m_uploader,
                         [&notifier](const QString &link) { notifier.notify(QStringLiteral("Link copied"), link, link); });
        QObject::connect(&m_uploader, &ScreenCaptureUploader::uploadFailed, &m_uploader, [&notifier](const QString &reason) {
            notifier.notify(QStringLiteral("Upload failed"), reason);
        });
        m_uploader.setDestinations(std::move(destinations));
    }

    void captureAndUpload(CaptureRequest request) override
    {
        if (m_uploader.isBusy())
            return;
        m_regionTool.setNext(request.mode, request.delay);
        m_uploader.captureAndUpload();
    }

private:
    CaptureConfig m_config;
    PortalScreenshot m_portal;
    PortalScreenshot m_wholeScreenPortal;
    CommandLineRegionCapture m_commandLine;
    RegionToolChain m_regionTool;
    ScreenCaptureUploader m_uploader;
};

// The desktop backend the tray application runs on, as `tesmor --version` names it.
QString desktopBackendName()
{
    if (!sessionRunsOnWayland())
        return QStringLiteral("X11");
    if (GnomeShell::sessionIsGnome()) {
        return GnomeShell::answers(QDBusConnection::sessionBus()) ? QStringLiteral("GNOME Shell extension")
                                                                  : QStringLiteral("GNOME Shell extension (not enabled)");
    }
    const std::unique_ptr<WaylandConnection> connection = WaylandConnection::connectToSession();
    return waylandBackendName(WaylandClipboard(connection.get()));
}

// Asks GNOME Shell to enable Tesmor's extension. The shell finds an extension installed while it
// runs only after the next log-in: then the menu says so.
void enableGnomeExtension(StatusItemController &status)
{
    auto *enabling = new QProcess(&status);
    QObject::connect(enabling, &QProcess::finished, &status, [enabling, &status](int exitCode, QProcess::ExitStatus exitStatus) {
        enabling->deleteLater();
        if (exitStatus == QProcess::NormalExit && exitCode == 0)
            return; // the extension appears on the bus, and the notes go
        status.setDesktopNotes({QStringLiteral("Enable the Tesmor GNOME extension to record clips"),
                                QStringLiteral("GNOME finds it after you log out and in once")});
    });
    QObject::connect(enabling, &QProcess::errorOccurred, &status, [enabling, &status](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        enabling->deleteLater();
        status.setDesktopNotes({QStringLiteral("Enable the Tesmor GNOME extension to record clips"),
                                QStringLiteral("Enable \u201CTesmor\u201D in GNOME\u2019s Extensions app")});
    });
    enabling->start(QStringLiteral("gnome-extensions"), {QStringLiteral("enable"), QStringLiteral("tesmor@vorlake.com")});
}

int printReply(const InstanceReply &reply)
{
    std::fwrite(reply.out.constData(), 1, size_t(reply.out.size()), stdout);
    std::fwrite(reply.err.constData(), 1, size_t(reply.err.size()), stderr);
    return reply.status;
}

// The tray application never reads its own standard input: started from a shell it would read
// the terminal, and a command waiting on it would hold up the UI thread. Forwarded commands get
// the client's input instead (InstanceCommands).
void detachStandardInput()
{
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nothing < 0)
        return;
    ::dup2(nothing, STDIN_FILENO);
    if (nothing != STDIN_FILENO)
        ::close(nothing);
}

int runTray(int argc, char *argv[], int listeningSocket)
{
    // The history's texts (a megabyte each) and the whole-vault buffers of every load and write
    // come and go; in mappings of their own they go back to the system when freed, where in the
    // heap they would keep the process several times larger than the history.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    detachStandardInput();
    QApplication app(argc, argv);
    setApplicationNames();
    QGuiApplication::setDesktopFileName(QStringLiteral("com.vorlake.Tesmor"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/com.vorlake.Tesmor.svg"))); // the browser's task-bar entry
    QApplication::setQuitOnLastWindowClosed(false); // a tray application has no main window

    QSettings settings;
    SettingsFile settingsFile(settings); // private, and an edit applies at once
    SecretServiceKeyStore keyStore;
    DialogConversation conversation;
    PamPresenceCheck presence(conversation);
    ProcBootClock bootClock;
    XdgDesktopEntries desktopEntries;
    XdgAutostart autostart(QCoreApplication::applicationFilePath());
    XdgAppDirectory appDirectory;
    // First made, last gone: the Wayland services below use the connection until they go.
    std::unique_ptr<WaylandConnection> wayland;
    std::unique_ptr<GnomeShell> gnomeShell; // likewise for the GNOME services
    std::unique_ptr<ActiveWindow> activeWindow = std::make_unique<NullActiveWindow>();
    std::unique_ptr<GlobalHotkeys> hotkeys = std::make_unique<NullGlobalHotkeys>();
    std::unique_ptr<KeySender> keySender = std::make_unique<NullKeySender>();
    std::unique_ptr<DesktopPinning> pinning = std::make_unique<NullDesktopPinning>();
    // The session decides: Qt on its Wayland plugin means a Wayland compositor, where only the
    // protocols it offers reach other programs' windows and clipboard.
    std::unique_ptr<Clipboard> clipboard;
    WaylandClipboard *waylandClipboard = nullptr;
    QtClipboard *x11Clipboard = nullptr;
    PortalGlobalHotkeys *portalHotkeys = nullptr;
    const bool onWayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    if (onWayland && GnomeShell::sessionIsGnome()) {
        // GNOME lets no program see the clipboard or the windows: Tesmor's shell extension does.
        gnomeShell = std::make_unique<GnomeShell>(QDBusConnection::sessionBus());
        clipboard = std::make_unique<GnomeClipboard>(*gnomeShell);
        activeWindow = std::make_unique<GnomeActiveWindow>(*gnomeShell, desktopEntries);
        keySender = std::make_unique<GnomeKeySender>(*gnomeShell);
        hotkeys = std::make_unique<GnomeGlobalHotkeys>(*gnomeShell);
    } else if (onWayland) {
        wayland = WaylandConnection::connectToSession();
        auto ownClipboard = std::make_unique<WaylandClipboard>(wayland.get());
        waylandClipboard = ownClipboard.get();
        clipboard = std::move(ownClipboard);
        // Wayland gives no program a global key grab; the desktop portal may bind keys for us.
        auto ownHotkeys = std::make_unique<PortalGlobalHotkeys>(QDBusConnection::sessionBus());
        portalHotkeys = ownHotkeys.get();
        hotkeys = std::move(ownHotkeys);
        if (wayland) {
            auto waylandWindows = std::make_unique<WaylandActiveWindow>(*wayland, desktopEntries);
            if (waylandWindows->isOffered())
                activeWindow = std::move(waylandWindows);
            auto waylandKeys = std::make_unique<WaylandKeySender>(*wayland);
            if (waylandKeys->canSend())
                keySender = std::move(waylandKeys);
        }
    } else {
        auto qtClipboard = std::make_unique<QtClipboard>();
        x11Clipboard = qtClipboard.get();
        clipboard = std::move(qtClipboard);
    }
    // The tray host may come after us at login. An XEmbed tray takes Qt's icon as it is.
    StatusNotifierHost statusNotifierHost(QDBusConnection::sessionBus());
    TrayHost *trayHost = &statusNotifierHost;
    bool hotkeysGrabbed = false; // else the desktop decides them (portal) or gives none
    if (const std::optional<X11Display> display = X11Display::ofApplication()) {
        hotkeysGrabbed = true;
        if (display->hasXEmbedTray())
            trayHost = nullptr;
        activeWindow = std::make_unique<X11ActiveWindow>(*display, desktopEntries);
        hotkeys = std::make_unique<X11GlobalHotkeys>(*display);
        keySender = std::make_unique<X11KeySender>(*display);
        pinning = std::make_unique<X11DesktopPinning>(*display);
        // Programs that hand their clipboard over as they quit leave it with Tesmor.
        if (x11Clipboard)
            x11Clipboard->manageHandOvers();
    }

    // The saved sites: the browser and the `tesmor sites` commands handed to us share this one
    // store, so one object writes sites.enc. Made once the history exists, whose key it uses.
    std::unique_ptr<SiteStore> sites;
    // The custom uploaders, likewise one store for the commands handed to us and the capture.
    std::unique_ptr<UploaderStore> uploaders;
    // What the stores hold. Once read, both change only through their store (a reload would
    // reset the browser's list), so the menu and the capture do not read their files again.
    const auto savedSites = [&]() -> QList<StorageSite> {
        if (sites->sites().isEmpty())
            sites->load();
        return sites->sites();
    };
    bool uploadersRead = false;
    const auto knownUploaders = [&]() -> const QList<CustomUploader> & {
        if (!uploadersRead) {
            const SealedLoad result = uploaders->load();
            uploadersRead = result == SealedLoad::loaded || result == SealedLoad::noFile;
        }
        return uploaders->uploaders();
    };
    const auto uploaderNames = [&] {
        QStringList names;
        for (const CustomUploader &uploader : knownUploaders())
            names.append(uploader.name());
        return names;
    };

    // The overlay, capture and file browser plug their factories in here; the texts they flash
    // share the tray's one status title, and what must not be missed is notified as well.
    StatusFlasher statusTitle;
    DBusNotifier notifier(QDBusConnection::sessionBus());
    FeatureFactories features;
    features.overlay = [&](AppDelegate &delegate) {
        return std::make_unique<OverlayFeature>(delegate, *activeWindow, *keySender, *pinning, appDirectory, statusTitle);
    };
    features.capture = [&](AppDelegate &delegate) {
        CaptureDestinations destinations;
        destinations.sites = savedSites;
        destinations.client = [](const StorageSite &site) { return StorageFactory(storageEnvironment()).client(site); };
        destinations.uploader = [&](const QString &name) -> std::optional<CustomUploader> {
            knownUploaders();
            const CustomUploader *uploader = uploaders->find(name);
            return uploader ? std::optional<CustomUploader>(*uploader) : std::nullopt;
        };
        return std::make_unique<CaptureFeature>(delegate, settings, statusTitle, std::move(destinations), notifier);
    };
    features.fileBrowser = [&](AppDelegate &delegate) {
        return std::make_unique<FileBrowserFeature>(*sites, delegate, notifier);
    };
    AppDelegate delegate({keyStore, presence, bootClock, settings, *clipboard, *activeWindow, *hotkeys, autostart, dataRoot(), trayHost},
                         std::move(features));
    // The history's size and age limits apply as soon as the settings file says otherwise.
    const auto applyRetention = [&delegate, &settings] {
        delegate.store().setRetention(HistoryRetention::fromSettings(settings));
    };
    applyRetention();
    QObject::connect(&settingsFile, &SettingsFile::reloaded, &delegate, applyRetention);
    sites = std::make_unique<SiteStore>(dataRoot(), [&delegate] { return delegate.store().gate().key(); });
    uploaders = std::make_unique<UploaderStore>(dataRoot(), [&delegate] { return delegate.store().gate().key(); });

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, &QCoreApplication::quit);
    QObject::connect(&delegate, &AppDelegate::quitRequested, &app, &QCoreApplication::quit);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, &QCoreApplication::quit); // the session ends
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &AppDelegate::terminate);

    // Commands handed over by `tesmor ...`; the history is unlocked before one runs.
    const auto unlocked = [&delegate] { return unlockedOrReported(delegate.store()); };
    const QList<CommandGroup> groups{historyCommands(unlocked),
                                     siteCommandsOn([&]() -> SiteStore * {
                                         return unlocked() && loadForCommand(*sites) ? sites.get() : nullptr;
                                     }),
                                     uploaderCommandsOn([&]() -> UploaderStore * {
                                         return unlocked() && loadForCommand(*uploaders) ? uploaders.get() : nullptr;
                                     })};
    InstanceServer server(listeningSocket, [&delegate, &groups](QStringList arguments, QByteArray input, InstanceServer::Notice notice) {
        return runInstanceCommand(delegate, groups, std::move(arguments), std::move(input), std::move(notice));
    });

    delegate.launch();
    const auto targetChoices = [&] {
        return captureTargetChoices(savedSites(), uploaderNames(), settings.value(QLatin1String(captureSettings::captureTarget)).toString());
    };
    delegate.status()->setCaptureTargets(targetChoices, settings);
    delegate.settingsModel().setTargetChoices(targetChoices);
    if (!hotkeysGrabbed) {
        const auto noteHotkeys = [&delegate, portalHotkeys] {
            const bool portal = portalHotkeys && portalHotkeys->state() != PortalGlobalHotkeys::State::unavailable;
            delegate.settingsModel().setHotkeysDecidedBy(
                portal ? QStringLiteral("Your desktop decides these keys: it asked you to confirm them, and its keyboard "
                                        "settings change them (global shortcuts of Tesmor).")
                       : HotkeyManager::bindingHint());
        };
        noteHotkeys();
        if (portalHotkeys)
            QObject::connect(portalHotkeys, &PortalGlobalHotkeys::stateChanged, &delegate, noteHotkeys);
    }
    // The history relocks with the session and before the machine sleeps.
    SessionWatcher sessionWatcher(QDBusConnection::systemBus(), QDBusConnection::sessionBus());
    QObject::connect(&sessionWatcher, &SessionWatcher::locked, &delegate, &AppDelegate::sessionLocked);
    QObject::connect(&sessionWatcher, &SessionWatcher::suspending, &delegate, &AppDelegate::suspending);
    // What downloads of an earlier run left half-written, once that run was killed, but for those
    // the browser offers to resume: the list of them is sealed, so this waits for the first unlock.
    // On a worker, since it reads folders and may wait for a command that holds the data root.
    {
        UnlockGate &gate = delegate.store().gate();
        const auto removeLeftovers = [&gate] {
            QThreadPool::globalInstance()->start([root = dataRoot(), key = *gate.key()] {
                DownloadFolders(root).removeLeftovers(TransferJournal::waitingDownloads(root, key));
            });
        };
        if (gate.isUnlocked() && gate.key())
            removeLeftovers();
        else
            QObject::connect(&gate, &UnlockGate::isUnlockedChanged, &delegate,
                             [&gate, removeLeftovers, done = std::make_shared<bool>(false)](bool unlocked) {
                                 if (unlocked && gate.key() && !std::exchange(*done, true))
                                     removeLeftovers();
                             });
    }
    QObject::connect(&statusTitle, &StatusFlasher::titleChanged, delegate.status(), &StatusItemController::setTitle);
    if (gnomeShell) {
        // The extension's vault state follows Tesmor's; while it is missing the menu says how to get it.
        UnlockGate &gate = delegate.store().gate();
        gnomeShell->setLocked(!gate.isUnlocked());
        QObject::connect(&gate, &UnlockGate::isUnlockedChanged, gnomeShell.get(),
                         [shell = gnomeShell.get()](bool unlocked) { shell->setLocked(!unlocked); });
        const auto showNotes = [&delegate, shell = gnomeShell.get()] {
            const bool missing = !shell->isAvailable();
            delegate.status()->setDesktopNotes(missing ? QStringList{QStringLiteral("Enable the Tesmor GNOME extension to record clips")}
                                                       : QStringList{});
            delegate.status()->setDesktopRemedy(missing ? QStringLiteral("Enable the Tesmor GNOME extension") : QString());
        };
        showNotes();
        QObject::connect(gnomeShell.get(), &GnomeShell::availableChanged, delegate.status(), showNotes);
        QObject::connect(delegate.status(), &StatusItemController::desktopRemedyRequested, delegate.status(),
                         [&delegate] { enableGnomeExtension(*delegate.status()); });
        // A stock GNOME shows no tray icons: the extension shows the tray's menu in the top bar.
        auto *indicator = new GnomeIndicator(*gnomeShell, gnomeShell.get());
        const auto sendMenu = [indicator, status = delegate.status()] { indicator->setMenu(status->menuEntries(), status->showsLockedIcon()); };
        sendMenu();
        QObject::connect(delegate.status(), &StatusItemController::menuChanged, indicator, sendMenu);
        QObject::connect(indicator, &GnomeIndicator::entryChosen, delegate.status(), &StatusItemController::activateMenuEntry);
    }
    if (waylandClipboard) {
        // The menu says what this compositor withholds, and how to get the hot keys without it.
        const QString desktopNote = waylandMenuNote(*waylandClipboard);
        const auto showNotes = [&delegate, desktopNote, portalHotkeys] {
            QStringList notes{desktopNote};
            if (portalHotkeys->state() == PortalGlobalHotkeys::State::unavailable)
                notes.append(HotkeyManager::bindingHint());
            delegate.status()->setDesktopNotes(notes);
        };
        showNotes();
        // Said once: the person would otherwise wonder why nothing they copy is recorded.
        if (!waylandClipboard->canMonitor())
            notifier.notify(desktopNote, QStringLiteral("What you copy is not recorded here; pasting from the history, "
                                                        "captures and the file browser keep working."));
        QObject::connect(portalHotkeys, &PortalGlobalHotkeys::stateChanged, delegate.status(), showNotes);
    }
    return app.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    leaveCryptoStateToProcessEnd();
    disableCoreDumps();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    if (arguments.isEmpty()) {
        const QString socketPath = InstanceChannel::socketPath();
        const InstanceChannel::Claim claim = InstanceChannel::claim(socketPath);
        if (claim.listeningSocket >= 0)
            return runTray(argc, argv, claim.listeningSocket);
        if (claim.otherInstanceRuns) {
            if (const std::optional<InstanceReply> reply = InstanceChannel::send(socketPath, {}))
                return printReply(*reply);
        }
        std::fprintf(stderr, "tesmor: %s\n", qPrintable(claim.error.isEmpty() ? QStringLiteral("the running Tesmor went away") : claim.error));
        return exitFailed;
    }

    QCoreApplication app(argc, argv);
    setApplicationNames();
    // Without the tray application, commands that read and then write the data take turns: each
    // holds the data root's lock from before its first read until it ends (so it outlives the
    // history, whose last writes happen as it closes).
    std::optional<DataRootLock> turn;
    TerminalHistory history(mayAskToUnlock(arguments));
    const auto unlocked = [&history] { return history.unlocked(); };
    const auto unlockedInTurn = [&history, &turn]() -> HistoryStore * {
        try {
            if (!turn) {
                turn.emplace(dataRoot(), std::chrono::seconds(2),
                             [] { std::fputs("tesmor: waiting for another Tesmor command\u2026\n", stderr); });
            }
        } catch (const std::exception &error) {
            std::fprintf(stderr, "tesmor: %s\n", error.what());
            return nullptr;
        }
        return history.unlocked();
    };
    const QList<CommandGroup> forwarded = dataCommands(unlockedInTurn) + instanceOnlyCommands();
    const auto command = std::find_if(forwarded.cbegin(), forwarded.cend(), [&](const CommandGroup &group) {
        return arguments.first() == QLatin1String(group.name);
    });
    // While the tray application runs, it alone reads and writes the data. A command that reads
    // standard input gets it read here and sent along; when no instance answers, the command
    // finds it on its standard input again.
    if (command != forwarded.cend()) {
        std::optional<QByteArray> input;
        if (command->readsInput && command->readsInput(arguments.mid(1))) {
            input = readStandardInput();
            if (!input)
                return exitFailed;
        }
        const QStringList handedOver = command->forwardedArguments
            ? QStringList{arguments.first()} + command->forwardedArguments(arguments.mid(1))
            : arguments;
        if (const std::optional<InstanceReply> reply = InstanceChannel::send(
                InstanceChannel::socketPath(), handedOver, InstanceChannel::replyTimeoutMs, input.value_or(QByteArray())))
            return printReply(*reply);
        if (input && !replaceStandardInput(*input)) {
            std::fputs("tesmor: cannot keep the standard input for the command\n", stderr);
            return exitFailed;
        }
    }
    // A transfer only reads the saved sites: it does not hold up the others for its whole length.
    return runCommandLine(arguments, forwarded + QList<CommandGroup>{localRemoteCommands(unlocked)}, desktopBackendName);
}
