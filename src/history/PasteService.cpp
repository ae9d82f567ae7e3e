/*
 * Puts history records back on the clipboard and sends the paste keystroke to a chosen window.
 * Terminal emulators get Shift+Insert and other windows get Ctrl+V. write builds the clipboard
 * data and, for a terminal target, copies the text to the primary selection as well. It then hands
 * the data to writeOwnClip along with the monitor, which is looked up at the moment of the call.
 * pasteInto activates the target and defers the key chord on a single-shot timer. The one terminal
 * check decides both the selection copy in write and the chord in pasteInto.
 */
#include "history/PasteService.h"

#include "history/ClipboardMonitor.h"
#include "history/HistoryStore.h"
#include "platform/AppDirectory.h"
#include "platform/Clipboard.h"
#include "platform/KeySender.h"

#include <QImage>
#include <QMimeData>
#include <QTimer>

namespace tesmor {

namespace {

// Window classes (and desktop-entry names) of terminal emulators, lower case.
const QStringList terminalNames = {
    QStringLiteral("xterm"),     QStringLiteral("gnome-terminal"), QStringLiteral("konsole"),
    QStringLiteral("xfce4-terminal"), QStringLiteral("alacritty"), QStringLiteral("kitty"),
    QStringLiteral("tilix"),     QStringLiteral("terminator"),     QStringLiteral("urxvt"),
    QStringLiteral("rxvt"),      QStringLiteral("st"),             QStringLiteral("foot"),
    QStringLiteral("wezterm"),
};

} // namespace

PasteService::PasteService(Clipboard &clipboard, std::function<ClipboardMonitor *()> monitor,
                           ActiveWindow &activeWindow, KeySender &keys, const AppDirectory &apps, QObject *parent)
    : QObject(parent)
    , m_clipboard(clipboard)
    , m_monitor(std::move(monitor))
    , m_activeWindow(activeWindow)
    , m_keys(keys)
    , m_apps(apps)
{
}

void PasteService::write(const HistoryItem &item, HistoryStore &store, const std::optional<FrontWindow> &target)
{
    QMimeData *data = clipboardDataOf(item, store);
    if (item.kind != ClipKind::image) {
        // A second QMimeData holding only the text is built for the selection rather than reusing
        // `data`, which goes to the clipboard below.
        if (target && isTerminalEmulator(target->appId)) {
            auto *selection = new QMimeData;
            selection->setText(data->text());
            m_clipboard.writeSelection(selection);
        }
    }
    // m_monitor is called on each write rather than once when this object is built, so a monitor
    // created after this service is still reached.
    writeOwnClip(m_clipboard, data, m_monitor());
}

bool PasteService::canSendKeys() const
{
    return m_keys.canSend();
}

bool PasteService::isTerminalEmulator(const QString &appId) const
{
    // The app directory's answer wins; the name list below only catches ids it does not report as
    // terminals.
    if (m_apps.isTerminalEmulator(appId))
        return true;
    // "URxvt", "st-256color", "org.wezfurlong.wezterm", "kitty.desktop" ...
    QString name = appId.toLower();
    // Example: "org.wezfurlong.wezterm.desktop" loses its 8-character ".desktop", then the part
    // after the last dot gives "wezterm". "st-256color" has no dot and misses the list as a whole,
    // but its part before the first dash, "st", matches.
    if (name.endsWith(QLatin1String(".desktop")))
        name.chop(8);
    name = name.section(u'.', -1);
    return terminalNames.contains(name) || terminalNames.contains(name.section(u'-', 0, 0));
}

void PasteService::pasteInto(const std::optional<FrontWindow> &target)
{
    const bool terminal = target && isTerminalEmulator(target->appId);
    const KeySender::Modifiers chord = terminal ? KeySender::shift : KeySender::control;
    const Qt::Key key = terminal ? Qt::Key_Insert : Qt::Key_V;
    int delay = keysDelayWithoutTargetMs;
    if (target) {
        m_activeWindow.activate(target->windowId);
        delay = keysDelayAfterActivationMs;
    }
    // With `this` as the timer's context, the chord is not sent if the service is destroyed before
    // the delay ends.
    QTimer::singleShot(delay, this, [this, chord, key] { m_keys.sendChord(chord, key); });
}

} // namespace tesmor
