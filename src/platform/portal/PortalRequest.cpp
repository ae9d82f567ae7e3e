/*
 * Runs one interactive portal method and waits for the answer the portal sends later on a Request
 * object. request() connects a RequestAnswer to the Response signal at the handle path built from
 * the token before making the call, so an early answer is not lost. It also connects to the handle
 * the reply names when that differs. A service watcher turns the portal leaving the bus into a
 * default Response. The coroutine suspends on arrived only if no answer came yet, and a scope
 * guard disconnects every path it subscribed on each exit.
 */
#include "platform/portal/PortalRequest.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QScopeGuard>
#include <QUuid>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

namespace tesmor::portal {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Collects the request's one answer, or the portal leaving the bus before it gave one.
class RequestAnswer : public QObject {
    Q_OBJECT

public:
    // Empty until the first answer or the portal's departure; once set it never changes.
    std::optional<Response> response;

public Q_SLOTS:
    void answered(uint code, const QVariantMap &values)
    {
        // With two paths listened, a second Response must not overwrite the first or emit arrived
        // again.
        if (response)
            return;
        response = Response{code, values};
        Q_EMIT arrived();
    }
    void portalGone()
    {
        if (!response) {
            // A default Response carries code 2, so a vanished portal reads as "ended otherwise".
            response = Response{};
            Q_EMIT arrived();
        }
    }

Q_SIGNALS:
    void arrived();
};

} // namespace

QString newToken()
{
    // Id128 gives 32 hex digits with no braces or dashes, so the token is letters and digits only,
    // as an object path element requires.
    return QStringLiteral("tesmor") + QUuid::createUuid().toString(QUuid::Id128);
}

QString handlePath(const QDBusConnection &bus, const QString &kind, const QString &token)
{
    // The unique name without its colon and with dots as underscores: ":1.42" becomes "1_42",
    // giving for example /org/freedesktop/portal/desktop/request/1_42/tesmor….
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/%1/%2/%3").arg(kind, sender, token);
}

QCoro::Task<std::optional<Response>> request(QDBusConnection bus, QDBusMessage call, QString token)
{
    RequestAnswer answer;
    QStringList listened;
    // Declared after answer and listened, so it is destroyed before them and disconnects while
    // both still exist, on the early co_returns as well.
    const auto stopListening = qScopeGuard([&] {
        for (const QString &path : std::as_const(listened))
            bus.disconnect(service, path, requestInterface, QStringLiteral("Response"), &answer,
                           SLOT(answered(uint, QVariantMap)));
    });
    const auto listen = [&](const QString &path) {
        if (!bus.connect(service, path, requestInterface, QStringLiteral("Response"), &answer,
                         SLOT(answered(uint, QVariantMap))))
            return false;
        listened.append(path);
        return true;
    };
    const QString expectedPath = handlePath(bus, QStringLiteral("request"), token);
    // If even this subscription fails, the method is never called.
    if (!listen(expectedPath))
        co_return std::nullopt;
    QDBusServiceWatcher watcher(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &answer, &RequestAnswer::portalGone);

    QDBusPendingCall starting = bus.asyncCall(call);
    // Slots may run while suspended here, so the answer can already be stored when the reply
    // arrives.
    const QDBusMessage started = co_await starting;
    if (started.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    // Portals older than the handle token answer on a path of their own choosing.
    const QString handle = started.arguments().value(0).value<QDBusObjectPath>().path();
    // The result of this second listen is ignored; the answer can still come on expectedPath.
    if (!handle.isEmpty() && handle != expectedPath)
        listen(handle);

    // Awaiting arrived after it has already fired would never resume, so the wait is skipped when
    // a response is already stored.
    if (!answer.response)
        co_await qCoro(&answer, &RequestAnswer::arrived);
    co_return answer.response;
}

} // namespace tesmor::portal

#include "PortalRequest.moc"
