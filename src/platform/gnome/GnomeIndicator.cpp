/*
 * Sends the tray menu to the GNOME Shell extension as a list of D-Bus structs and maps the
 * extension's choice back to an entry index. Each entry gets the id "menu/<generation>/<index>".
 * Its parent field carries the parent's id, or an empty string at the top level. The generation
 * grows only when labels or structure change. A choice from an older menu whose entries moved then
 * no longer matches idOf and is ignored. A change of state alone (enabled, checked, lock) keeps
 * every id valid.
 */
#include "platform/gnome/GnomeIndicator.h"

#include "platform/gnome/GnomeShell.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <algorithm>

namespace tesmor {

// An entry as the extension takes it: (id, parent id, label, shortcut, enabled, checkable, checked).
struct IndicatorWireEntry {
    QString id, parent, label, shortcut;
    bool enabled = true, checkable = false, checked = false;
};

} // namespace tesmor

Q_DECLARE_METATYPE(tesmor::IndicatorWireEntry)

namespace tesmor {

QDBusArgument &operator<<(QDBusArgument &argument, const IndicatorWireEntry &entry)
{
    argument.beginStructure();
    // The field order is the wire layout of one struct and must stay the same as in operator>>
    // below.
    argument << entry.id << entry.parent << entry.label << entry.shortcut << entry.enabled << entry.checkable << entry.checked;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IndicatorWireEntry &entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.parent >> entry.label >> entry.shortcut >> entry.enabled >> entry.checkable >> entry.checked;
    argument.endStructure();
    return argument;
}

namespace {

const QString idPrefix = QStringLiteral("menu/");

// Whether every index names the same entry in both menus (its state may differ).
bool sameEntries(const QList<MenuEntry> &a, const QList<MenuEntry> &b)
{
    // With four iterators std::equal is false for lists of different length, so adding or removing
    // an entry counts as a change.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const MenuEntry &x, const MenuEntry &y) { return x.parent == y.parent && x.label == y.label; });
}

} // namespace

GnomeIndicator::GnomeIndicator(GnomeShell &shell, QObject *parent) : QObject(parent), m_shell(shell)
{
    qDBusRegisterMetaType<IndicatorWireEntry>();
    qDBusRegisterMetaType<QList<IndicatorWireEntry>>();
    connect(&shell, &GnomeShell::availableChanged, this, [this](bool available) {
        if (available && m_hasMenu)
            send();
    });
    // The extension sends a chosen entry as an action "menu/<generation>/<index>".
    connect(&shell, &GnomeShell::actionRequested, this, [this](const QString &name) {
        if (!name.startsWith(idPrefix))
            return;
        bool numeric = false;
        const int index = name.section(u'/', 2, 2).toInt(&numeric);
        // With generation 3 and six entries, "menu/3/5" emits 5. "menu/2/5", chosen in an older
        // menu, fails the idOf comparison, and "menu/3/9" fails the range check.
        if (numeric && index >= 0 && index < m_entries.size() && name == idOf(index))
            Q_EMIT entryChosen(index);
    });
}

void GnomeIndicator::setMenu(const QList<MenuEntry> &entries, bool locked)
{
    if (m_hasMenu && entries == m_entries && locked == m_locked)
        return;
    if (!m_hasMenu || !sameEntries(entries, m_entries))
        ++m_generation;
    m_entries = entries;
    m_locked = locked;
    m_hasMenu = true;
    // While the extension is absent the menu is only stored; the availableChanged handler sends it
    // when the extension appears.
    if (m_shell.isAvailable())
        send();
}

QString GnomeIndicator::idOf(int index) const
{
    return idPrefix + QString::number(m_generation) + u'/' + QString::number(index);
}

void GnomeIndicator::send() const
{
    QList<IndicatorWireEntry> wire;
    wire.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const MenuEntry &entry = m_entries.at(i);
        wire.append({idOf(int(i)), entry.parent < 0 ? QString() : idOf(entry.parent), entry.label, entry.shortcut, entry.enabled,
                     entry.checkable, entry.checked});
    }
    m_shell.send(QStringLiteral("SetMenu"), {QVariant::fromValue(wire), m_locked});
}

} // namespace tesmor
