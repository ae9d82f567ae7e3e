#include "platform/wayland/WaylandClipboard.h"

#include "platform/ClipboardFormats.h"
#include "platform/QtSelection.h"
#include "platform/wayland/PipeTransfer.h"
#include "platform/wayland/WaylandConnection.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>

#include <wayland-client.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace tesmor {

namespace {

const QString plainText = QStringLiteral("text/plain");

// The events and requests of both data-control protocols, which share their layout. The listener
// structs mirror the generated ones with plain proxies for arguments.
struct DeviceListener {
    void (*dataOffer)(void *, wl_proxy *, wl_proxy *);
    void (*selection)(void *, wl_proxy *, wl_proxy *);
    void (*finished)(void *, wl_proxy *);
    void (*primarySelection)(void *, wl_proxy *, wl_proxy *);
};
struct OfferListener {
    void (*offer)(void *, wl_proxy *, const char *);
};
struct SourceListener {
    void (*send)(void *, wl_proxy *, const char *, int32_t);
    void (*cancelled)(void *, wl_proxy *);
};
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener));
static_assert(sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));
static_assert(sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener));
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_DESTROY == ZWLR_DATA_CONTROL_MANAGER_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == ZWLR_DATA_CONTROL_DEVICE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

constexpr uint32_t createSource = EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE;
constexpr uint32_t getDevice = EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE;
constexpr uint32_t setSelection = EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION;
constexpr uint32_t setPrimary = EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION;
static_assert(setPrimary == ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION);
constexpr uint32_t offerType = EXT_DATA_CONTROL_SOURCE_V1_OFFER;
constexpr uint32_t receive = EXT_DATA_CONTROL_OFFER_V1_RECEIVE;
// Every object of both protocols has its destructor at request 1, the manager at 2.
constexpr uint32_t destroyObject = 1;
constexpr uint32_t destroyManager = EXT_DATA_CONTROL_MANAGER_V1_DESTROY;
static_assert(EXT_DATA_CONTROL_DEVICE_V1_DESTROY == destroyObject && EXT_DATA_CONTROL_SOURCE_V1_DESTROY == destroyObject
              && EXT_DATA_CONTROL_OFFER_V1_DESTROY == destroyObject);

void destroy(wl_proxy *proxy, uint32_t opcode = destroyObject)
{
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

template<typename Listener>
void listen(wl_proxy *proxy, const Listener &listener, void *self)
{
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener *>(&listener)), self);
}

// The types an own write offers: its own MIME types, and for text the names other toolkits ask for.
QStringList typesOffered(const QMimeData &data)
{
    QStringList types;
    for (const QString &format : data.formats()) {
        if (!format.startsWith(QLatin1String("application/x-qt"))) // Qt's in-process types
            types.append(format);
    }
    if (data.hasFormat(plainText)) {
        for (const QString &alias : clipboardTextTypes()) {
            if (!types.contains(alias))
                types.append(alias);
        }
    }
    return types;
}

} // namespace

// A selection of another program being read, one format after the other.
struct WaylandClipboard::Reading {
    wl_proxy *offer;
    bool counts;
    bool primary;
    QList<std::pair<QString, QString>> formats;
    std::shared_ptr<QMimeData> data = std::make_shared<QMimeData>();
    QPointer<PipeReader> reader;

    ~Reading()
    {
        if (reader)
            reader->cancel();
    }
};

QList<std::pair<QString, QString>> WaylandClipboard::formatsToRead(const QStringList &offered)
{
    return clipboardFormatsToRead(offered);
}

WaylandClipboard::WaylandClipboard(WaylandConnection *connection, QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_instanceToken(QString::number(QRandomGenerator::global()->generate64(), 16))
{
    m_primarySettle.setSingleShot(true);
    m_primarySettle.setInterval(selectionSettleMs);
    connect(&m_primarySettle, &QTimer::timeout, this, &WaylandClipboard::primarySettled);
    if (!connection || connection->isBroken() || !connection->seat())
        return;
    const WaylandConnection::Offered &offered = connection->offered();
    if (offered.extDataControl) {
        m_interfaces = {&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                        &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface};
        m_protocolName = QStringLiteral("ext-data-control");
        m_manager = connection->bind(offered.extDataControl, m_interfaces.manager, 1);
    } else if (offered.wlrDataControl) {
        m_interfaces = {&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                        &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface};
        m_protocolName = QStringLiteral("wlr-data-control");
        // Version 2 adds the primary selection (what terminals paste, what the user selected).
        m_manager = connection->bind(offered.wlrDataControl, m_interfaces.manager,
                                     std::min<uint32_t>(offered.wlrDataControlVersion, 2));
    } else {
        return;
    }
    m_device = wl_proxy_marshal_flags(m_manager, getDevice, m_interfaces.device, wl_proxy_get_version(m_manager), 0,
                                      nullptr, connection->seat());
    static const DeviceListener deviceListener = {onDataOffer, onSelection, onFinished, onPrimarySelection};
    listen(m_device, deviceListener, this);
    connect(connection, &WaylandConnection::broken, this, &WaylandClipboard::dropDevice);
    connection->flush();
}

WaylandClipboard::~WaylandClipboard()
{
    m_reading.reset();
    m_primaryReading.reset();
    if (m_connection && !m_connection->isBroken()) {
        for (wl_proxy *source : m_sources.keys())
            destroy(source);
        for (wl_proxy *offer : m_offers.keys())
            destroy(offer);
        if (m_device)
            destroy(m_device);
        if (m_manager)
            destroy(m_manager, destroyManager);
        m_connection->flush();
    }
}

void WaylandClipboard::dropDevice()
{
    // The compositor is gone: its objects are dead, and nothing more can be seen or written.
    m_reading.reset();
    m_primaryReading.reset();
    m_primarySettle.stop();
    m_device = nullptr;
}

void WaylandClipboard::onDataOffer(void *self, wl_proxy *, wl_proxy *offer)
{
    auto *clipboard = static_cast<WaylandClipboard *>(self);
    clipboard->m_offers.insert(offer, {});
    static const OfferListener offerListener = {onOfferType};
    listen(offer, offerListener, self);
}

void WaylandClipboard::onOfferType(void *self, wl_proxy *offer, const char *type)
{
    auto *clipboard = static_cast<WaylandClipboard *>(self);
    const auto found = clipboard->m_offers.find(offer);
    if (found != clipboard->m_offers.end())
        found->append(QString::fromUtf8(type));
}

void WaylandClipboard::onSelection(void *self, wl_proxy *, wl_proxy *offer)
{
    static_cast<WaylandClipboard *>(self)->takeSelection(offer);
}

void WaylandClipboard::onPrimarySelection(void *self, wl_proxy *, wl_proxy *offer)
{
    static_cast<WaylandClipboard *>(self)->takePrimarySelection(offer);
}

void WaylandClipboard::onFinished(void *self, wl_proxy *)
{
    auto *clipboard = static_cast<WaylandClipboard *>(self);
    clipboard->m_reading.reset();
    clipboard->m_primaryReading.reset();
    clipboard->m_primarySettle.stop();
    destroy(std::exchange(clipboard->m_device, nullptr));
}

void WaylandClipboard::destroyOffer(wl_proxy *offer)
{
    m_offers.remove(offer);
    destroy(offer);
}

void WaylandClipboard::takeSelection(wl_proxy *offer)
{
    const bool counts = !std::exchange(m_firstSelection, false);
    m_reading.reset();
    if (m_selection && m_selection != offer)
        destroyOffer(m_selection);
    m_selection = offer;
    if (!offer)
        return publish(nullptr, counts);
    const QStringList types = m_offers.value(offer);
    // Tesmor's own write coming back: counted already when it was made.
    if (!m_ownMarker.isEmpty() && types.contains(m_ownMarker))
        return;
    if (m_mayRead && !m_mayRead())
        return publish(std::make_shared<QMimeData>(), counts);
    m_reading.reset(new Reading{offer, counts, false, formatsToRead(types), std::make_shared<QMimeData>(), nullptr});
    readNext(m_reading);
}

void WaylandClipboard::takePrimarySelection(wl_proxy *offer)
{
    const bool first = std::exchange(m_firstPrimary, false);
    m_primaryReading.reset();
    m_primarySettle.stop();
    if (m_primary && m_primary != offer)
        destroyOffer(m_primary);
    m_primary = offer;
    // What was selected before Tesmor, an emptied selection and Tesmor's own are no change.
    if (first || !offer || (!m_ownPrimaryMarker.isEmpty() && m_offers.value(offer).contains(m_ownPrimaryMarker)))
        return;
    // Each step of a drag across text may offer a new selection: it is read once it rests.
    m_primarySettle.start();
}

void WaylandClipboard::primarySettled()
{
    if (!m_primary || (m_mayReadSelection && !m_mayReadSelection()))
        return;
    m_primaryReading.reset(
        new Reading{m_primary, true, true, formatsToRead(m_offers.value(m_primary)), std::make_shared<QMimeData>(), nullptr});
    readNext(m_primaryReading);
}

void WaylandClipboard::readNext(std::unique_ptr<Reading> &slot)
{
    Reading &reading = *slot;
    if (reading.formats.isEmpty()) {
        const std::unique_ptr<Reading> done = std::move(slot);
        if (done->primary)
            return publishSelection(done->data);
        return publish(done->data, done->counts);
    }
    const auto [offered, keptAs] = reading.formats.takeFirst();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return readNext(slot);
    wl_proxy_marshal_flags(reading.offer, receive, nullptr, wl_proxy_get_version(reading.offer), 0,
                           offered.toUtf8().constData(), fds[1]);
    m_connection->flush();
    ::close(fds[1]);
    const qsizetype limit = offered.startsWith(QLatin1String("image/")) ? m_imageLimit : m_otherLimit;
    reading.reader = new PipeReader(fds[0], limit, transferIdleTimeoutMs,
                                    [this, &slot, keptAs](std::optional<QByteArray> bytes) {
                                        Reading &current = *slot;
                                        if (bytes)
                                            current.data->setData(keptAs, *bytes);
                                        // A secret is not read any further.
                                        if (bytes && marksSecret(keptAs, *bytes))
                                            current.formats.clear();
                                        readNext(slot);
                                    },
                                    this);
}

void WaylandClipboard::setReadLimits(qsizetype otherBytes, qsizetype imageBytes)
{
    m_otherLimit = otherBytes;
    m_imageLimit = imageBytes;
}

void WaylandClipboard::publish(std::shared_ptr<const QMimeData> contents, bool counts)
{
    m_contents = std::move(contents);
    if (!counts)
        return;
    countChange();
}

void WaylandClipboard::publishSelection(std::shared_ptr<const QMimeData> contents)
{
    m_selectionContents = std::move(contents);
    ++m_selectionCount;
    if (m_changeListener)
        m_changeListener();
}

void WaylandClipboard::countChange()
{
    ++m_changeCount;
    Q_EMIT changed();
    if (m_changeListener)
        m_changeListener();
}

void WaylandClipboard::write(QMimeData *data)
{
    std::shared_ptr<const QMimeData> owned(data);
    m_reading.reset();
    if (!m_device || m_connection->isBroken()) {
        // Without data-control only Qt's clipboard is left, which the compositor lets a focused
        // window set. Qt takes the data over; Tesmor keeps a copy of what it wrote.
        auto *copy = new QMimeData;
        for (const QString &format : data->formats())
            copy->setData(format, data->data(format));
        QGuiApplication::clipboard()->setMimeData(copy, QClipboard::Clipboard);
        countChange();
        return;
    }
    // A type of this clipboard's own marks the source, so that its echo is known whoever else
    // writes in between.
    m_ownMarker = nextOwnMarker();
    QStringList types = typesOffered(*data);
    types.append(m_ownMarker);
    offer(setSelection, owned, types);
    m_contents = std::move(owned);
    countChange();
}

bool WaylandClipboard::writesPrimaryItself() const
{
    return m_device && !m_connection->isBroken()
           && (m_protocolName == QLatin1String("ext-data-control")
               || wl_proxy_get_version(m_device) >= ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION_SINCE_VERSION);
}

// Through data-control the primary selection is set without the keyboard focus, which Tesmor
// no longer has when it pastes; Qt's way needs it, and is left for compositors without.
void WaylandClipboard::writeSelection(QMimeData *data)
{
    if (!writesPrimaryItself()) {
        setPrimarySelection(data);
        return;
    }
    std::shared_ptr<const QMimeData> owned(data);
    m_ownPrimaryMarker = nextOwnMarker();
    QStringList types = typesOffered(*owned);
    types.append(m_ownPrimaryMarker);
    offer(setPrimary, owned, types);
}

QString WaylandClipboard::nextOwnMarker()
{
    return QStringLiteral("application/x-tesmor-write-%1-%2").arg(m_instanceToken).arg(++m_ownWrites);
}

void WaylandClipboard::offer(uint32_t setRequest, std::shared_ptr<const QMimeData> data, const QStringList &types)
{
    wl_proxy *source = wl_proxy_marshal_flags(m_manager, createSource, m_interfaces.source,
                                              wl_proxy_get_version(m_manager), 0, nullptr);
    static const SourceListener sourceListener = {onSend, onCancelled};
    listen(source, sourceListener, this);
    for (const QString &type : types)
        wl_proxy_marshal_flags(source, offerType, nullptr, wl_proxy_get_version(source), 0, type.toUtf8().constData());
    wl_proxy_marshal_flags(m_device, setRequest, nullptr, wl_proxy_get_version(m_device), 0, source);
    m_connection->flush();
    m_sources.insert(source, std::move(data));
}

void WaylandClipboard::onSend(void *self, wl_proxy *source, const char *type, int32_t fd)
{
    auto *clipboard = static_cast<WaylandClipboard *>(self);
    const std::shared_ptr<const QMimeData> data = clipboard->m_sources.value(source);
    const QString requested = QString::fromUtf8(type);
    QByteArray bytes;
    if (data)
        bytes = data->data(clipboardTextTypes().contains(requested) ? plainText : requested);
    PipeWriter::start(fd, bytes, transferIdleTimeoutMs, clipboard);
}

void WaylandClipboard::onCancelled(void *self, wl_proxy *source)
{
    static_cast<WaylandClipboard *>(self)->m_sources.remove(source);
    destroy(source);
}

} // namespace tesmor
