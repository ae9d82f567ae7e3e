/*
 * Adapts the GNOME Shell extension to three desktop roles: the focused window, the paste
 * keystrokes and the global hot keys. GnomeActiveWindow caches the app id and window id that the
 * shell pushes on each focus change. It asks once with ActiveWindow whenever the extension
 * appears; a zero window id means nothing is known, and front() then gives nullopt. GnomeKeySender
 * forwards only the two paste chords. GnomeGlobalHotkeys keeps the bindings whose names the
 * extension has keys for and calls back by id when an action of that name arrives.
 */
#include "platform/gnome/GnomeDesktop.h"

#include "platform/FrontWindowNaming.h"
#include "platform/gnome/GnomeShell.h"

#include <QPointer>

namespace tesmor {

namespace {

// The actions the extension has key bindings for (its settings schema).
const QStringList boundActions = {QStringLiteral("toggle"), QStringLiteral("capture"), QStringLiteral("files")};

} // namespace

GnomeActiveWindow::GnomeActiveWindow(GnomeShell &shell, const DesktopEntryLookup &entries, QObject *parent)
    : QObject(parent)
    , m_shell(shell)
    , m_entries(entries)
{
    connect(&shell, &GnomeShell::frontWindowChanged, this, [this](const QString &appId, quint64 windowId) {
        m_appId = appId;
        m_windowId = windowId;
    });
    // What is in front when the extension appears; later changes are reported.
    connect(&shell, &GnomeShell::availableChanged, this, [this](bool available) {
        // Cleared so that a window from before the extension left is never offered. It also lets
        // askFront's answer be stored, unless a pushed change lands first.
        m_windowId = 0;
        if (available)
            askFront();
    });
    if (shell.isAvailable())
        askFront();
}

QCoro::Task<> GnomeActiveWindow::askFront()
{
    QPointer<GnomeActiveWindow> self(this);
    const QDBusMessage reply = co_await m_shell.call(QStringLiteral("ActiveWindow"));
    if (!self || reply.type() != QDBusMessage::ReplyMessage || m_windowId != 0)
        co_return; // a change reported meanwhile is newer
    m_appId = reply.arguments().value(0).toString();
    m_windowId = reply.arguments().value(2).toULongLong();
}

std::optional<FrontWindow> GnomeActiveWindow::front() const
{
    if (!m_shell.isAvailable() || m_windowId == 0)
        return std::nullopt;
    return frontWindowOfApp(m_windowId, m_appId, m_entries);
}

bool GnomeActiveWindow::activate(quint64 windowId)
{
    if (!m_shell.isAvailable())
        return false;
    m_shell.send(QStringLiteral("ActivateWindow"), {qulonglong(windowId)});
    return true;
}

bool GnomeKeySender::canSend() const
{
    return m_shell.isAvailable();
}

void GnomeKeySender::sendChord(Modifiers modifiers, Qt::Key key)
{
    // The extension takes one flag: true for Shift+Insert (terminals), false for Ctrl+V. Any other
    // chord is dropped without notice.
    const bool terminal = modifiers == Modifiers(shift) && key == Qt::Key_Insert;
    if (terminal || (modifiers == Modifiers(control) && key == Qt::Key_V))
        m_shell.send(QStringLiteral("SendPasteKeys"), {terminal});
}

GnomeGlobalHotkeys::GnomeGlobalHotkeys(GnomeShell &shell, QObject *parent) : QObject(parent)
{
    connect(&shell, &GnomeShell::actionRequested, this, [this](const QString &name) {
        for (const Binding &binding : std::as_const(m_bindings)) {
            // Several bindings may share one name, and each matching binding is reported by its
            // own id.
            if (binding.name == name && m_pressed)
                m_pressed(binding.id);
        }
    });
}

QList<int> GnomeGlobalHotkeys::grab(const QList<Binding> &bindings, std::function<void(int id)> pressed)
{
    m_bindings.clear();
    QList<int> refused;
    for (const Binding &binding : bindings) {
        if (boundActions.contains(binding.name))
            m_bindings.append(binding);
        else
            refused.append(binding.id);
    }
    m_pressed = std::move(pressed);
    return refused;
}

void GnomeGlobalHotkeys::release()
{
    m_bindings.clear();
    m_pressed = nullptr;
}

} // namespace tesmor
