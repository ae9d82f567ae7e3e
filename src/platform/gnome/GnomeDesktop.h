#pragma once

#include "platform/ActiveWindow.h"
#include "platform/GlobalHotkeys.h"
#include "platform/KeySender.h"

#include <QObject>

#include <qcoro/qcorotask.h>

namespace tesmor {

class DesktopEntryLookup;
class GnomeShell;

// The focused window as the extension reports it: it tells each change of focus, so front() needs
// no round trip. Its application is named through the desktop entries like a Wayland toplevel's.
class GnomeActiveWindow final : public QObject, public ActiveWindow {
    Q_OBJECT

public:
    GnomeActiveWindow(GnomeShell &shell, const DesktopEntryLookup &entries, QObject *parent = nullptr);

    std::optional<FrontWindow> front() const override;
    // Asks the shell to activate the window; false while the extension is missing.
    bool activate(quint64 windowId) override;

private:
    QCoro::Task<> askFront();

    GnomeShell &m_shell;
    const DesktopEntryLookup &m_entries;
    QString m_appId;
    quint64 m_windowId = 0;
};

// Ctrl+V, or Shift+Insert for terminals, pressed by the extension's virtual keyboard.
class GnomeKeySender final : public KeySender {
public:
    explicit GnomeKeySender(GnomeShell &shell) : m_shell(shell) {}

    bool canSend() const override;
    // Sends the two paste chords; the shell is asked for no other.
    void sendChord(Modifiers modifiers, Qt::Key key) override;

private:
    GnomeShell &m_shell;
};

// Tesmor's hot keys as the extension binds them: the keys are the extension's settings (the user
// changes them there), a press arrives as an action by the binding's name.
class GnomeGlobalHotkeys final : public QObject, public GlobalHotkeys {
    Q_OBJECT

public:
    explicit GnomeGlobalHotkeys(GnomeShell &shell, QObject *parent = nullptr);

    // Refuses the bindings whose names the extension has no key for.
    QList<int> grab(const QList<Binding> &bindings, std::function<void(int id)> pressed) override;
    void release() override;

private:
    QList<Binding> m_bindings;
    std::function<void(int)> m_pressed;
};

} // namespace tesmor
