/*
 * Connects to Tesmor's GNOME Shell extension over the session bus and tracks whether it is
 * present. Construction claims Tesmor's bus name and subscribes to the extension's three signals
 * through public slots that re-emit them as Qt signals. It then starts a version probe. Each
 * change of the service's owner voids pending probes, marks the extension unavailable, and probes
 * again when a new owner exists. The extension becomes available only when its Version property
 * equals interfaceVersion, and the lock state is sent first each time.
 */
#include "platform/gnome/GnomeShell.h"

#include <QDBusConnectionInterface>
#include <QDBusVariant>
#include <QPointer>

#include <qcoro/qcorodbuspendingcall.h>

namespace tesmor {

namespace {

QDBusMessage versionQuery()
{
    QDBusMessage query = QDBusMessage::createMethodCall(QLatin1String(GnomeShell::serviceName), QLatin1String(GnomeShell::objectPath),
                                                        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    query << QLatin1String(GnomeShell::interfaceName) << QStringLiteral("Version");
    return query;
}

bool speaksOurVersion(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage
        && reply.arguments().value(0).value<QDBusVariant>().variant().toUInt() == GnomeShell::interfaceVersion;
}

} // namespace

bool GnomeShell::sessionIsGnome()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    // XDG_CURRENT_DESKTOP may list several colon-separated names, such as "ubuntu:GNOME"; any one
    // of them matching is enough.
    return desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive);
}

bool GnomeShell::answers(const QDBusConnection &bus)
{
    // Blocks for up to two seconds; a timeout or an error reply counts as not answering.
    return speaksOurVersion(bus.call(versionQuery(), QDBus::Block, 2000));
}

GnomeShell::GnomeShell(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
    , m_watcher(QLatin1String(serviceName), bus, QDBusServiceWatcher::WatchForOwnerChange)
{
    // The extension answers the owner of this name alone.
    m_bus.registerService(QLatin1String(tesmorName));
    const QString service = QLatin1String(serviceName), path = QLatin1String(objectPath), interface = QLatin1String(interfaceName);
    m_bus.connect(service, path, interface, QStringLiteral("ClipboardChanged"), this, SLOT(takeClipboardChanged(QString)));
    m_bus.connect(service, path, interface, QStringLiteral("Action"), this, SLOT(takeAction(QString)));
    m_bus.connect(service, path, interface, QStringLiteral("FrontWindowChanged"), this,
                  SLOT(takeFrontWindowChanged(QString, qulonglong)));
    connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // Bumped even when no new owner follows, so that a probe still waiting for its
                // answer is discarded.
                ++m_probes;
                setAvailable(false);
                if (!newOwner.isEmpty())
                    probe();
            });
    probe();
}

QDBusMessage GnomeShell::methodCall(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(serviceName), QLatin1String(objectPath),
                                                          QLatin1String(interfaceName), method);
    message.setArguments(arguments);
    return message;
}

QCoro::Task<QDBusMessage> GnomeShell::call(const QString &method, const QVariantList &arguments) const
{
    // Named, and the reply awaited into a variable: GCC 12 mishandles the temporaries otherwise.
    QDBusPendingCall pending = m_bus.asyncCall(methodCall(method, arguments), callTimeoutMs);
    QDBusMessage reply = co_await pending;
    co_return reply;
}

void GnomeShell::send(const QString &method, const QVariantList &arguments) const
{
    QDBusMessage message = methodCall(method, arguments);
    // Without auto-start, a one-way message never makes the bus activate the service when the
    // extension is absent.
    message.setAutoStartService(false);
    m_bus.send(message);
}

void GnomeShell::setLocked(bool locked)
{
    m_locked = locked;
    if (m_available)
        send(QStringLiteral("SetLocked"), {locked});
}

QCoro::Task<> GnomeShell::probe()
{
    QPointer<GnomeShell> self(this);
    // Each probe takes a new number. Only the latest one decides availability, and only while this
    // object still exists.
    const quint64 probe = ++m_probes;
    QDBusPendingCall asking = m_bus.asyncCall(versionQuery(), callTimeoutMs);
    const QDBusMessage reply = co_await asking;
    if (!self || probe != m_probes)
        co_return;
    setAvailable(speaksOurVersion(reply));
}

void GnomeShell::setAvailable(bool available)
{
    // Sent on every successful probe, before availableChanged lets listeners call the extension. A
    // new owner knows nothing of the lock state, which starts as locked.
    if (available)
        send(QStringLiteral("SetLocked"), {m_locked}); // before anything else is asked of it
    if (available == m_available)
        return;
    m_available = available;
    Q_EMIT availableChanged(available);
}

void GnomeShell::takeClipboardChanged(const QString &selection)
{
    Q_EMIT clipboardChanged(selection);
}

void GnomeShell::takeAction(const QString &name)
{
    Q_EMIT actionRequested(name);
}

void GnomeShell::takeFrontWindowChanged(const QString &appId, qulonglong windowId)
{
    Q_EMIT frontWindowChanged(appId, windowId);
}

} // namespace tesmor
