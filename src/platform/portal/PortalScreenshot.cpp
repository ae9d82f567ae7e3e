/*
 * Captures a picture through the desktop portal's Screenshot method. capture() first checks the
 * bus and asks the portal for the interface's version property with a short timeout, which
 * separates "no portal" (unavailable) from later failures (cancelled). It then sends Screenshot
 * with a fresh handle token through portal::request and, on a success code, copies the file named
 * by the returned uri into the caller's path.
 */
#include "platform/portal/PortalScreenshot.h"

#include "platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QUrl>

#include <qcoro/qcorodbuspendingcall.h>

#include <optional>

namespace tesmor {

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
// Asking whether a portal is there must not hold a capture up for long.
constexpr int probeTimeoutMs = 5000;

// Copies the portal's picture into the file prepared for it, which keeps its owner-only mode.
bool copyPicture(const QUrl &uri, const QString &pngPath)
{
    // A uri that is not a file, including an empty one from a missing "uri" result, yields false
    // and so a cancelled capture.
    if (!uri.isLocalFile())
        return false;
    QFile source(uri.toLocalFile());
    QFile target(pngPath);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Success needs every byte written, as counted against the source size, and a successful
    // flush; a short write counts as failure.
    return target.write(source.readAll()) == source.size() && target.flush();
}

} // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus, bool interactive)
    : m_bus(std::move(bus))
    , m_interactive(interactive)
{
}

QCoro::Task<RegionCapture::Outcome> PortalScreenshot::capture(QString pngPath)
{
    // Nothing is sent over a disconnected bus.
    if (!m_bus.isConnected())
        co_return Outcome::unavailable;
    QDBusMessage probe = QDBusMessage::createMethodCall(portal::service, portal::path,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
    probe << screenshotInterface << QStringLiteral("version");
    // Only whether a reply comes back within the timeout matters; the version value itself is not
    // read.
    QDBusPendingCall probing = m_bus.asyncCall(probe, probeTimeoutMs);
    const QDBusMessage version = co_await probing;
    if (version.type() != QDBusMessage::ReplyMessage)
        co_return Outcome::unavailable;

    const QString token = portal::newToken();
    QDBusMessage call = QDBusMessage::createMethodCall(portal::service, portal::path, screenshotInterface,
                                                       QStringLiteral("Screenshot"));
    call << QString() // no parent window
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), m_interactive},
                        {QStringLiteral("modal"), true}};
    // A failed call (nullopt) and codes 1 and 2 all end as cancelled.
    const std::optional<portal::Response> answer = co_await portal::request(m_bus, call, token);
    if (!answer || answer->code != 0)
        co_return Outcome::cancelled;
    const QUrl uri(answer->results.value(QStringLiteral("uri")).toString());
    // A copy that fails after the person chose a region is also reported as cancelled.
    co_return copyPicture(uri, pngPath) ? Outcome::finished : Outcome::cancelled;
}

} // namespace tesmor
