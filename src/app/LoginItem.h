#pragma once

#include <qcoro/qcorotask.h>

class QSettings;

namespace tesmor {

class Autostart;

// Launch at login: the user's choice (absent means on) and the desktop's registration. Only a
// program running from its installed location is ever registered or unregistered.
class LoginItem {
public:
    static constexpr const char *choiceSetting = "tesmor.launchAtLogin";

    LoginItem(Autostart &autostart, QSettings &settings);

    // At every launch: removes the former name's login entries and registers the program when the
    // choice is on and it is not registered yet.
    QCoro::Task<> syncOnLaunch();
    // Stores the choice (kept even if the desktop refuses), then registers or unregisters.
    void setEnabled(bool on);
    bool isRegistered() const;
    // Whether this program can be registered at all: only from its installed location.
    bool canRegister() const;

private:
    bool choiceIsOn() const;

    Autostart &m_autostart;
    QSettings &m_settings;
};

} // namespace tesmor
