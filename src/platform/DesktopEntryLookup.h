#pragma once

#include <QString>

#include <optional>

namespace tesmor {

// An installed application as the desktop knows it.
struct DesktopEntry {
    QString id;   // e.g. "org.example.Editor.desktop"
    QString name; // its display name, in the user's language when the entry has one
};

// Finds the desktop entry of a running program.
class DesktopEntryLookup {
public:
    virtual ~DesktopEntryLookup() = default;
    virtual std::optional<DesktopEntry> byWindowClass(const QString &windowClass) const = 0;
    virtual std::optional<DesktopEntry> byExecutable(const QString &executablePath) const = 0;
    // By its desktop-file id ("org.example.Editor.desktop"): Wayland toplevels name their
    // application by the id without ".desktop".
    virtual std::optional<DesktopEntry> byDesktopId(const QString &id) const = 0;
};

} // namespace tesmor
