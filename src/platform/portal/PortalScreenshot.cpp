#include "platform/portal/PortalScreenshot.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QObject>
#include <QScopeGuard>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

#include <optional>

namespace tesmor {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// Asking whether a portal is there must not hold a capture up for long.
constexpr int probeTimeoutMs = 5000;

// Collects the request's one answer, or the portal leaving the bus before it gave one.
class RequestAnswer : public QObject {
    Q_OBJECT

public:
    std::optional<uint> response;
    QVariantMap results;

public Q_SLOTS:
    void answered(uint code, const QVariantMap &values)
    {
        if (response)
            return;
        response = code;
        results = values;
        Q_EMIT arrived();
    }
    void portalGone()
    {
        if (!response) {
            response = 2; // the portal's code for "ended some other way"
            Q_EMIT arrived();
        }
    }

Q_SIGNALS:
    void arrived();
};

// Copies the portal's picture into the file prepared for it, which keeps its owner-only mode.
bool copyPicture(const QUrl &uri, const QString &pngPath)
{
    if (!uri.isLocalFile())
        return false;
    QFile source(uri.toLocalFile());
    QFile target(pngPath);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return target.write(source.readAll()) == source.size() && target.flush();
}

} // namespace

PortalScreenshot::PortalScreenshot(QDBusConnection bus)
    : m_bus(std::move(bus))
{
}

QCoro::Task<RegionCapture::Outcome> PortalScreenshot::capture(QString pngPath)
{
    if (!m_bus.isConnected())
        co_return Outcome::unavailable;
    QDBusMessage probe = QDBusMessage::createMethodCall(portalService, portalPath,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
    probe << screenshotInterface << QStringLiteral("version");
    QDBusPendingCall probing = m_bus.asyncCall(probe, probeTimeoutMs);
    const QDBusMessage version = co_await probing;
    if (version.type() != QDBusMessage::ReplyMessage)
        co_return Outcome::unavailable;

    // The request's object path is known in advance from our token, so the answer is listened for
    // before the call: a quick portal may answer before the call's reply arrives.
    const QString token = QStringLiteral("tesmor") + QUuid::createUuid().toString(QUuid::Id128);
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString expectedPath = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    RequestAnswer answer;
    QStringList listened;
    const auto stopListening = qScopeGuard([&] {
        for (const QString &path : std::as_const(listened))
            m_bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), &answer,
                             SLOT(answered(uint, QVariantMap)));
    });
    const auto listen = [&](const QString &path) {
        if (!m_bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), &answer,
                           SLOT(answered(uint, QVariantMap))))
            return false;
        listened.append(path);
        return true;
    };
    if (!listen(expectedPath))
        co_return Outcome::unavailable;
    QDBusServiceWatcher watcher(portalService, m_bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &answer, &RequestAnswer::portalGone);

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, screenshotInterface,
                                                       QStringLiteral("Screenshot"));
    call << QString() // no parent window
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), true},
                        {QStringLiteral("modal"), true}};
    QDBusPendingCall starting = m_bus.asyncCall(call);
    const QDBusMessage started = co_await starting;
    if (started.type() != QDBusMessage::ReplyMessage)
        co_return Outcome::cancelled;
    // Portals older than the handle token answer on a path of their own choosing.
    const QString handle = started.arguments().value(0).value<QDBusObjectPath>().path();
    if (!handle.isEmpty() && handle != expectedPath)
        listen(handle);

    if (!answer.response)
        co_await qCoro(&answer, &RequestAnswer::arrived);
    if (*answer.response != 0)
        co_return Outcome::cancelled;
    const QUrl uri(answer.results.value(QStringLiteral("uri")).toString());
    co_return copyPicture(uri, pngPath) ? Outcome::finished : Outcome::cancelled;
}

} // namespace tesmor

#include "PortalScreenshot.moc"
