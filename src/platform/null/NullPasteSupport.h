#pragma once

#include "platform/AppDirectory.h"
#include "platform/DesktopPinning.h"
#include "platform/KeySender.h"

namespace tesmor {

// Stand-ins where the desktop offers no synthetic input and no window-manager requests (a Wayland
// session): a paste then only fills the clipboard.

class NullKeySender final : public KeySender {
public:
    bool canSend() const override { return false; }
    void sendChord(Modifiers, Qt::Key) override {}
};

class NullDesktopPinning final : public DesktopPinning {
public:
    void pinToAllDesktops(quint64) override {}
};

class NullAppDirectory final : public AppDirectory {
public:
    QString iconName(const QString &) const override { return {}; }
    bool isTerminalEmulator(const QString &) const override { return false; }
};

} // namespace tesmor
