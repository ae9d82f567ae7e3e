#pragma once

#include "platform/MenuEntry.h"

#include <QObject>

namespace tesmor {

class GnomeShell;

// Tesmor's tray menu for the indicator the extension shows in the top bar where no tray host
// runs. The menu goes to the extension when it changes and whenever the extension appears; the
// entry the user chooses there comes back by its index in the menu last sent.
class GnomeIndicator final : public QObject {
    Q_OBJECT

public:
    explicit GnomeIndicator(GnomeShell &shell, QObject *parent = nullptr);

    void setMenu(const QList<MenuEntry> &entries, bool locked);

Q_SIGNALS:
    void entryChosen(int index);

private:
    void send() const;
    QString idOf(int index) const;

    GnomeShell &m_shell;
    QList<MenuEntry> m_entries;
    bool m_locked = false;
    bool m_hasMenu = false;
    // A choice made in a menu sent before the entries last changed may name another entry now.
    quint64 m_generation = 0;
};

} // namespace tesmor
