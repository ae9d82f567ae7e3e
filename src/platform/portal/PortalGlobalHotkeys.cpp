/*
 * Binds global shortcuts through the desktop portal's GlobalShortcuts interface. grab() releases
 * any earlier session, stores the bindings and callback, and starts the bind coroutine. That
 * coroutine creates a portal session, then sends each binding by its name with a description and,
 * where triggerText() has one, a preferred key. A generation counter, bumped by each release, lets
 * the coroutine see after every await that it has gone stale and close what it made. Presses
 * arrive as the Activated signal and reach the callback as the binding's id only while bound to
 * the current session.
 */
#include "platform/portal/PortalGlobalHotkeys.h"

#include "platform/portal/PortalRequest.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QPointer>

namespace {

// One entry of the portal's shortcut list: its id and its properties (description, preferred key).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// Marshalled as a D-Bus structure of string and dictionary, the element type of the list
// BindShortcuts takes.
QDBusArgument &operator<<(QDBusArgument &argument, const PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, PortalShortcut &shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace tesmor {

namespace {

const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// The session's handle from CreateSession's results: a string by the portal's documentation, an
// object path from some portals.
QString sessionHandle(const QVariant &value)
{
    // An object path is unwrapped by type; any other value goes through toString(), empty when it
    // has no string form.
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// Ends a portal session; the portal's answer changes nothing here.
void closeSession(const QDBusConnection &bus, const QString &session)
{
    // send() does not wait for a reply.
    bus.send(QDBusMessage::createMethodCall(portal::service, session, QStringLiteral("org.freedesktop.portal.Session"),
                                            QStringLiteral("Close")));
}

} // namespace

// Modifiers always come in the order CTRL, ALT, SHIFT, LOGO: Ctrl+Shift+C gives "CTRL+SHIFT+c",
// while F1 gives an empty string even with modifiers.
QString PortalGlobalHotkeys::triggerText(QKeyCombination keys)
{
    QStringList parts;
    const Qt::KeyboardModifiers modifiers = keys.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        parts.append(QStringLiteral("CTRL"));
    if (modifiers & Qt::AltModifier)
        parts.append(QStringLiteral("ALT"));
    if (modifiers & Qt::ShiftModifier)
        parts.append(QStringLiteral("SHIFT"));
    if (modifiers & Qt::MetaModifier)
        parts.append(QStringLiteral("LOGO"));
    const int key = keys.key();
    // Keys by their keysym names: lower-case letters and the digits.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        parts.append(QChar(u'a' + (key - Qt::Key_A)));
    else if (key >= Qt::Key_0 && key <= Qt::Key_9)
        parts.append(QChar(u'0' + (key - Qt::Key_0)));
    else
        return {};
    return parts.join(u'+');
}

PortalGlobalHotkeys::PortalGlobalHotkeys(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Both the struct and its list must be registered so QVariant::fromValue(shortcuts) in bind()
    // can be marshalled.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    m_bus.connect(portal::service, portal::path, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(activated(QDBusMessage)));
}

PortalGlobalHotkeys::~PortalGlobalHotkeys()
{
    // Closes any open session and bumps the generation, so a bind still under way drops its
    // results.
    release();
    m_bus.disconnect(portal::service, portal::path, shortcutsInterface, QStringLiteral("Activated"), this,
                     SLOT(activated(QDBusMessage)));
}

QList<int> PortalGlobalHotkeys::grab(const QList<Binding> &bindings, std::function<void(int id)> pressed)
{
    // Release first so the previous session is closed and its bind goes stale; the state then
    // moves released to binding.
    release();
    m_bindings = bindings;
    m_pressed = std::move(pressed);
    setState(State::binding);
    // The task is not awaited: grab() returns once bind() reaches its first await or finishes.
    bind(m_generation);
    return {};
}

void PortalGlobalHotkeys::release()
{
    ++m_generation;
    if (!m_session.isEmpty())
        closeSession(m_bus, m_session);
    m_session.clear();
    // With no callback, late Activated signals are dropped.
    m_pressed = nullptr;
    setState(State::released);
}

QCoro::Task<> PortalGlobalHotkeys::bind(quint64 generation)
{
    QPointer<PortalGlobalHotkeys> self(this);
    const QDBusConnection bus = m_bus; // the coroutine may outlive this object
    if (!bus.isConnected()) {
        // A disconnected bus makes the state unavailable before grab() returns.
        setState(State::unavailable);
        co_return;
    }
    const QString createToken = portal::newToken();
    QDBusMessage create = QDBusMessage::createMethodCall(portal::service, portal::path, shortcutsInterface,
                                                         QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), createToken},
                          {QStringLiteral("session_handle_token"), portal::newToken()}};
    const std::optional<portal::Response> created = co_await portal::request(bus, create, createToken);
    // Response code 0 is success; any other code, or no response, leaves the session empty.
    const QString session = created && created->code == 0
                                ? sessionHandle(created->results.value(QStringLiteral("session_handle")))
                                : QString();
    // self is tested first, so m_generation is read only on a live object.
    if (!self || generation != m_generation) {
        // Released (or grabbed anew) while the portal made the session: it is not wanted any more.
        if (!session.isEmpty())
            closeSession(bus, session);
        co_return;
    }
    if (session.isEmpty()) {
        setState(State::unavailable);
        co_return;
    }
    // Stored only now, so from here on a release() closes it.
    m_session = session;

    QList<PortalShortcut> shortcuts;
    for (const Binding &binding : std::as_const(m_bindings)) {
        QVariantMap properties{{QStringLiteral("description"), binding.description}};
        const QString trigger = triggerText(binding.keys);
        // A binding without a named key is still sent, with no preferred trigger.
        if (!trigger.isEmpty())
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        shortcuts.append({binding.name, properties});
    }
    const QString bindToken = portal::newToken();
    QDBusMessage bindCall = QDBusMessage::createMethodCall(portal::service, portal::path, shortcutsInterface,
                                                           QStringLiteral("BindShortcuts"));
    // The session goes out as an object path, whatever type CreateSession returned it as.
    bindCall << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(shortcuts)
             << QString() // no parent window
             << QVariantMap{{QStringLiteral("handle_token"), bindToken}};
    const std::optional<portal::Response> bound = co_await portal::request(bus, bindCall, bindToken);
    if (!self || generation != m_generation)
        co_return; // the release closed the session
    if (!bound || bound->code != 0) {
        // Declined by the user, or the portal failed: the session is of no use.
        closeSession(bus, m_session);
        m_session.clear();
        setState(State::unavailable);
        co_return;
    }
    setState(State::bound);
}

void PortalGlobalHotkeys::activated(const QDBusMessage &signal)
{
    // Arguments: the session, the shortcut's id, a timestamp and options.
    const QString session = signal.arguments().value(0).value<QDBusObjectPath>().path();
    const QString shortcutId = signal.arguments().value(1).toString();
    // Signals for another session, or before binding finished, or after release, are ignored.
    if (m_state != State::bound || session != m_session || !m_pressed)
        return;
    for (const Binding &binding : std::as_const(m_bindings)) {
        if (binding.name == shortcutId) {
            // The first binding with a matching name wins; an unknown id calls nothing.
            m_pressed(binding.id);
            return;
        }
    }
}

void PortalGlobalHotkeys::setState(State state)
{
    // An unchanged state emits nothing, so a release while already released stays silent.
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

} // namespace tesmor
