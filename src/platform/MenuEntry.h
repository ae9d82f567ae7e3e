#pragma once

#include <QList>
#include <QString>

namespace tesmor {

// One entry of the tray menu as a desktop that draws the menu itself needs it, the menu flattened:
// submenus come before their entries, which name them by index.
struct MenuEntry {
    int parent = -1;  // the index of the submenu this entry is in; -1 for the menu itself
    QString label{};  // empty for a separator
    QString shortcut{}; // the key that does the same, as shown beside the label
    bool enabled = true;
    bool checkable = false;
    bool checked = false;

    bool operator==(const MenuEntry &) const = default;
};

} // namespace tesmor
