#pragma once

#include "history/HistoryItem.h"
#include "platform/ActiveWindow.h"

#include <QObject>

#include <functional>
#include <optional>

namespace tesmor {

class AppDirectory;
class Clipboard;
class ClipboardMonitor;
class HistoryStore;
class KeySender;

// Puts a history record back on the clipboard without the monitor recording it again, and pastes
// it into the window that had the keyboard: that window is activated, and the paste keys follow
// once the window manager has had time to hand it the keyboard.
class PasteService : public QObject {
    Q_OBJECT

public:
    static constexpr int keysDelayAfterActivationMs = 140;
    static constexpr int keysDelayWithoutTargetMs = 80;

    // `monitor` answers the clipboard monitor once it exists (it is made after the overlay).
    PasteService(Clipboard &clipboard, std::function<ClipboardMonitor *()> monitor, ActiveWindow &activeWindow,
                 KeySender &keys, const AppDirectory &apps, QObject *parent = nullptr);

    // Replaces the clipboard's contents with the record: its text as plain text, or its PNG bytes
    // together with the decoded picture; an image whose bytes cannot be read leaves the clipboard
    // empty. The monitor is told to skip this change and every earlier one it has not seen. When
    // `target` is a terminal emulator, a text also goes on the primary selection, which is what
    // the terminal's paste keys read.
    void write(const HistoryItem &item, HistoryStore &store, const std::optional<FrontWindow> &target = std::nullopt);
    // Whether paste keys can be sent at all (X11 with XTest); elsewhere a paste only fills the
    // clipboard and gives the keyboard back.
    bool canSendKeys() const;
    // Activates `target` and sends the paste keys after keysDelayAfterActivationMs; without a
    // target they go to whatever window has the keyboard after keysDelayWithoutTargetMs. Returns
    // at once. Terminal emulators get Shift+Insert, which xterm, rxvt-unicode and the VTE and Qt
    // terminals all take for pasting the primary selection (Ctrl+Shift+V is not bound in the
    // first two); other windows get Ctrl+V.
    void pasteInto(const std::optional<FrontWindow> &target);
    bool isTerminalEmulator(const QString &appId) const;

private:
    Clipboard &m_clipboard;
    std::function<ClipboardMonitor *()> m_monitor;
    ActiveWindow &m_activeWindow;
    KeySender &m_keys;
    const AppDirectory &m_apps;
};

} // namespace tesmor
