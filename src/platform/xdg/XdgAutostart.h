#pragma once

#include "platform/Autostart.h"

#include <QPointer>
#include <QProcess>
#include <QString>

namespace tesmor {

// Launch at login through an XDG autostart entry, $XDG_CONFIG_HOME/autostart/com.vorlake.Tesmor.desktop.
// The program counts as installed when it runs from PREFIX/bin next to its desktop entry in
// PREFIX/share/applications, as `cmake --install` lays it out.
class XdgAutostart final : public Autostart {
public:
    static constexpr const char *entryName = "com.vorlake.Tesmor.desktop";
    static constexpr const char *legacyEntryName = "com.vorlake.Quenlaro.desktop";
    static constexpr const char *legacyUnit = "com.vorlake.Quenlaro.service";
    static constexpr int legacyCommandTimeoutMs = 10'000;

    explicit XdgAutostart(QString executablePath);
    ~XdgAutostart() override; // ends a clean-up command that still runs

    bool runsInstalled() const override;
    bool isRegistered() const override;
    void setRegistered(bool on) override;
    // Deletes the former autostart entry and stops and disables the former systemd user unit.
    QCoro::Task<> removeLegacyEntries() override;

    QString entryPath() const;

private:
    static QString autostartFolder();

    QString m_executablePath;
    QPointer<QProcess> m_legacyCommand;
};

} // namespace tesmor
