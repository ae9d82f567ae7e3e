#include "platform/notify/DBusNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QProcess>

namespace tesmor {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString openAction = QStringLiteral("open");
// How long a notification server may take to answer before the notification is given up.
constexpr int answerTimeoutMs = 5000;
// Links held for notifications the server never reports closed stay bounded.
constexpr qsizetype mostLinksKept = 32;

} // namespace

DBusNotifier::DBusNotifier(QDBusConnection bus, QString opener, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_opener(std::move(opener))
{
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
}

void DBusNotifier::notify(const QString &summary, const QString &body, const QString &openLink)
{
    if (!m_bus.isConnected())
        return;
    if (m_markup) {
        send(summary, body, openLink);
        return;
    }
    // A server that reads bodies as markup would take the "&" of a link's query for an entity and
    // show nothing or garbage: ask first, then escape for such a server.
    QDBusMessage ask = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [=, this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<QStringList> reply = *finished;
        if (reply.isError())
            return; // no notification server: the status text alone tells
        m_markup = reply.value().contains(QLatin1String("body-markup"));
        send(summary, body, openLink);
    });
}

void DBusNotifier::send(const QString &summary, const QString &body, const QString &openLink)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QStringList actions = openLink.isEmpty() ? QStringList() : QStringList{openAction, QStringLiteral("Open")};
    call << QStringLiteral("Tesmor") << uint(0) << QStringLiteral("com.vorlake.Tesmor") << summary
         << (*m_markup ? body.toHtmlEscaped() : body) << actions
         << QVariantMap() << int(-1);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, answerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, openLink](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError() || openLink.isEmpty())
            return;
        if (m_links.size() >= mostLinksKept)
            m_links.clear();
        m_links.insert(reply.value(), openLink);
    });
}

void DBusNotifier::onActionInvoked(uint id, const QString &action)
{
    const auto link = m_links.constFind(id);
    if (link == m_links.cend() || (action != openAction && action != QLatin1String("default")))
        return;
    QProcess::startDetached(m_opener, {*link});
}

void DBusNotifier::onClosed(uint id, uint)
{
    m_links.remove(id);
}

} // namespace tesmor
