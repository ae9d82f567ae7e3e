#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tesmor {

// The desktop portal (xdg-desktop-portal) on a bus: its name, object and the request protocol its
// interactive methods share.
namespace portal {

inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

// The answer a request object gives once: 0 success, 1 cancelled by the user, 2 ended otherwise
// (also when the portal leaves the bus before answering), with the method's results.
struct Response {
    uint code = 2;
    QVariantMap results;
};

// A fresh token for a request's or session's handle.
QString newToken();

// The object path the portal gives a request or session made with `token` by this connection.
QString handlePath(const QDBusConnection &bus, const QString &kind, const QString &token);

// Calls a portal method whose options carry `token` as their handle_token and waits for its
// request's answer, listening before the call (a quick portal may answer before the reply comes).
// Nothing when the call itself fails: no portal, or no such interface or method.
QCoro::Task<std::optional<Response>> request(QDBusConnection bus, QDBusMessage call, QString token);

} // namespace portal

} // namespace tesmor
