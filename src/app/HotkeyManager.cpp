/*
 * Registers three global hot keys and routes each press to a callback. A static table gives each
 * id its built-in keys, desktop label, settings key, command-line name and description.
 * registerHotkeys releases any earlier grab and builds bindings from keys(), which prefers the
 * setting. The grab callback queues deliver() onto the manager's thread through a QPointer.
 * deliver ignores presses once unregistered and calls whichever callback is set at that moment.
 */
#include "app/HotkeyManager.h"

#include "platform/GlobalHotkeys.h"

#include <QKeySequence>
#include <QPointer>
#include <QSettings>
#include <QTextStream>

namespace tesmor {

namespace {

struct Hotkey {
    HotkeyManager::Id id;
    QKeyCombination keys;
    const char *label;
    const char *setting;
    const char *command; // the same action from the command line
    const char *description;
};

// The table's order is the order of the bindings, of the stderr reports and of the commands in
// bindingHint.
const Hotkey hotkeys[] = {
    {HotkeyManager::clipboardId, Qt::META | Qt::SHIFT | Qt::Key_C, "Super+Shift+C", "tesmor.hotkeyClipboard", "toggle", "Open or close the clipboard history"},
    {HotkeyManager::captureId, Qt::META | Qt::SHIFT | Qt::Key_2, "Super+Shift+2", "tesmor.hotkeyCapture", "capture", "Capture a region and upload it"},
    {HotkeyManager::filesId, Qt::META | Qt::SHIFT | Qt::Key_F, "Super+Shift+F", "tesmor.hotkeyFiles", "files", "Open the file browser"},
};

// An id missing from the table gives nullptr, which the static lookups turn into an empty string
// or an empty QKeyCombination.
const Hotkey *find(HotkeyManager::Id id)
{
    for (const Hotkey &hotkey : hotkeys) {
        if (hotkey.id == id)
            return &hotkey;
    }
    return nullptr;
}

} // namespace

HotkeyManager::HotkeyManager(GlobalHotkeys &keys, const QSettings *settings, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_settings(settings)
{
}

QString HotkeyManager::labelOf(Id id)
{
    const Hotkey *hotkey = find(id);
    return hotkey ? QString::fromLatin1(hotkey->label) : QString();
}

QKeyCombination HotkeyManager::keysOf(Id id)
{
    const Hotkey *hotkey = find(id);
    return hotkey ? hotkey->keys : QKeyCombination();
}

QString HotkeyManager::settingOf(Id id)
{
    const Hotkey *hotkey = find(id);
    return hotkey ? QString::fromLatin1(hotkey->setting) : QString();
}

QKeyCombination HotkeyManager::keys(Id id) const
{
    if (m_settings) {
        const QKeySequence chosen =
            QKeySequence::fromString(m_settings->value(settingOf(id)).toString(), QKeySequence::PortableText);
        // Only one combination with a known key counts. An empty or unparsable setting, or a
        // two-chord sequence such as "Ctrl+K, Ctrl+C", falls back to the built-in keys.
        if (chosen.count() == 1 && chosen[0].key() != Qt::Key_unknown)
            return chosen[0];
    }
    return keysOf(id);
}

QString HotkeyManager::labelOf(QKeyCombination keys)
{
    // Qt says "Meta" where Linux desktops say "Super".
    return QKeySequence(keys).toString(QKeySequence::PortableText).replace(QLatin1String("Meta"), QLatin1String("Super"));
}

HotkeyManager::~HotkeyManager()
{
    unregisterHotkeys();
}

QList<int> HotkeyManager::registerHotkeys()
{
    // Releasing first means a second call in a row does not grab twice, so each press still gives
    // one callback.
    unregisterHotkeys();
    QList<GlobalHotkeys::Binding> bindings;
    for (const Hotkey &hotkey : hotkeys)
        bindings.append({hotkey.id, keys(hotkey.id), QString::fromLatin1(hotkey.command), QString::fromLatin1(hotkey.description)});
    QPointer<HotkeyManager> self(this);
    // The grab callback may fire after this manager is gone, so self is checked before queueing
    // and again inside the queued call.
    const QList<int> refused = m_keys.grab(bindings, [self](int id) {
        if (self)
            QMetaObject::invokeMethod(self, [self, id] { self->deliver(id); }, Qt::QueuedConnection);
    });
    // This is set even when every key was refused, so a later unregisterHotkeys still calls
    // release.
    m_registered = true;
    QTextStream err(stderr);
    for (const Hotkey &hotkey : hotkeys) {
        // m_reported outlives each registration, so registering again after a settings change
        // repeats no report for the same id.
        if (refused.contains(hotkey.id) && !m_reported.contains(hotkey.id)) {
            m_reported.insert(hotkey.id);
            err << "tesmor: the hot key " << labelOf(keys(hotkey.id))
                << " is held by another program (or the desktop gives no hot keys); bind `tesmor "
                << hotkey.command << "` to a key in the desktop's keyboard settings instead\n";
        }
    }
    return refused;
}

void HotkeyManager::unregisterHotkeys()
{
    if (!m_registered)
        return;
    m_keys.release();
    m_registered = false;
}

void HotkeyManager::deliver(int id)
{
    // A press that was queued before unregistering no longer counts.
    if (!m_registered)
        return;
    // The callback is copied first, so it may reassign its own member during the call without
    // destroying itself.
    const std::function<void()> callback = id == clipboardId ? onClipboard
                                          : id == captureId   ? onCapture
                                          : id == filesId     ? onFiles
                                                              : std::function<void()>();
    if (callback)
        callback();
}

QString HotkeyManager::bindingHint()
{
    QStringList commands;
    for (const Hotkey &hotkey : hotkeys)
        commands.append(QStringLiteral("\u201Ctesmor %1\u201D").arg(QLatin1String(hotkey.command)));
    return QStringLiteral("Hot keys: bind %1 to keys in the desktop\u2019s settings").arg(commands.join(QStringLiteral(", ")));
}

} // namespace tesmor
