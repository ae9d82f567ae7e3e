#include "history/ClipboardMonitor.h"

#include "history/HistoryStore.h"
#include "platform/ActiveWindow.h"
#include "platform/Clipboard.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <algorithm>

namespace tesmor {

namespace {

const QString pngType = QStringLiteral("image/png");
const QString uriListType = QStringLiteral("text/uri-list");
// Password managers (KeePassXC and others) mark the secrets they copy with this type.
const QString passwordManagerHint = QStringLiteral("x-kde-passwordManagerHint");

// The clip's image as PNG bytes: PNG as offered, else the first other image type Qt can decode.
QByteArray imageAsPng(const QMimeData &data)
{
    const QStringList formats = data.formats();
    if (formats.contains(pngType)) {
        const QByteArray png = data.data(pngType);
        if (!png.isEmpty())
            return png;
    }
    const QList<QByteArray> decodable = QImageReader::supportedMimeTypes();
    for (const QString &format : formats) {
        if (!format.startsWith(QLatin1String("image/")) || format == pngType || !decodable.contains(format.toLatin1()))
            continue;
        QImage image;
        if (!image.loadFromData(data.data(format)))
            continue;
        QByteArray png;
        QBuffer buffer(&png);
        if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return png;
    }
    return {};
}

// The pixel size from the PNG header; 0 by 0 when it cannot be read.
QSize pixelSize(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    return size.isValid() ? size : QSize(0, 0);
}

// Plain text that is not blank (returned untrimmed), else the first URL of a URL list.
QString textOf(const QMimeData &data)
{
    // Not hasText(): Qt counts a URL list as text too.
    if (data.hasFormat(QStringLiteral("text/plain"))) {
        const QString text = data.text();
        if (!text.trimmed().isEmpty())
            return text;
    }
    // A URL list has one URL per line; lines starting with '#' are comments.
    const QByteArray uriList = data.data(uriListType);
    for (const QByteArray &line : uriList.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(trimmed, QUrl::StrictMode);
        if (url.isValid())
            return url.toString(QUrl::FullyEncoded);
    }
    return {};
}

} // namespace

const QString ClipboardMonitor::ignoreAppsKey = QStringLiteral("tesmor.ignoreApps");
const QString ClipboardMonitor::recordImagesKey = QStringLiteral("tesmor.recordImages");
const QString ClipboardMonitor::recordPrimarySelectionKey = QStringLiteral("tesmor.recordPrimarySelection");

QStringList ClipboardMonitor::defaultIgnoredApps()
{
    return {QStringLiteral("org.keepassxc.KeePassXC"), QStringLiteral("KeePassXC"), QStringLiteral("Bitwarden"),
            QStringLiteral("1Password"), QStringLiteral("Enpass"), QStringLiteral("org.gnome.seahorse.Application"),
            QStringLiteral("Seahorse")};
}

bool ClipboardMonitor::isIgnored(const QStringList &apps, const FrontWindow &window)
{
    QString id = window.appId;
    if (id.endsWith(QLatin1String(".desktop"), Qt::CaseInsensitive))
        id.chop(8);
    const QString lastPart = id.section(QLatin1Char('.'), -1);
    for (const QString &app : apps) {
        const QString entry = app.trimmed();
        if (entry.isEmpty())
            continue;
        for (const QString &name : {window.appId, id, lastPart, window.appName}) {
            if (name.compare(entry, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

ClipboardMonitor::ClipboardMonitor(HistoryStore &store, Clipboard &clipboard, const ActiveWindow &activeWindow,
                                   QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_clipboard(clipboard)
    , m_activeWindow(activeWindow)
    , m_lastChangeCount(clipboard.changeCount())
    , m_lastSelectionCount(clipboard.selectionChangeCount())
{
    m_clipboard.setReadLimits(maxTextBytes, HistoryStore::maxImageBytes);
    m_clipboard.setReadGate([this] { return !frontIsIgnored(m_activeWindow.front()); });
    // With the setting off the selection is not read at all.
    m_clipboard.setSelectionReadGate([this] { return recordsSelection() && mayReadFrom(m_activeWindow.front()); });
}

ClipboardMonitor::~ClipboardMonitor()
{
    m_clipboard.setReadGate({});
    m_clipboard.setSelectionReadGate({});
    if (m_watching)
        m_clipboard.setChangeListener({});
}

bool ClipboardMonitor::frontIsIgnored(const std::optional<FrontWindow> &front) const
{
    if (!front)
        return false;
    const QStringList ignored =
        m_settings ? m_settings->value(ignoreAppsKey, defaultIgnoredApps()).toStringList() : defaultIgnoredApps();
    return isIgnored(ignored, *front);
}

void ClipboardMonitor::start()
{
    m_lastChangeCount = m_clipboard.changeCount();
    m_lastSelectionCount = m_clipboard.selectionChangeCount();
    if (m_watching)
        return;
    m_watching = true;
    m_clipboard.setChangeListener(
        [this] { QMetaObject::invokeMethod(this, &ClipboardMonitor::tick, Qt::QueuedConnection); });
}

void ClipboardMonitor::tick()
{
    const quint64 count = m_clipboard.changeCount();
    if (count != m_lastChangeCount) {
        m_lastChangeCount = count;
        if (!m_suppressUntilCount || *m_suppressUntilCount < count)
            captureClipboard();
    }
    const quint64 selectionCount = m_clipboard.selectionChangeCount();
    if (selectionCount != m_lastSelectionCount) {
        m_lastSelectionCount = selectionCount;
        if (recordsSelection())
            captureSelection();
    }
}

bool ClipboardMonitor::recordsSelection() const
{
    return m_settings && m_settings->value(recordPrimarySelectionKey, false).toBool();
}

bool ClipboardMonitor::mayReadFrom(const std::optional<FrontWindow> &front) const
{
    if (front && front->appId == QLatin1String(ownDesktopId))
        return false;
    // Decided before anything of the clip is read: a password manager's clip is never asked for.
    return !frontIsIgnored(front);
}

void ClipboardMonitor::captureClipboard()
{
    const std::optional<QString> recorded = std::exchange(m_recordedHash, std::nullopt);
    const std::optional<FrontWindow> front = m_activeWindow.front();
    if (!mayReadFrom(front))
        return;
    const QMimeData *data = m_clipboard.contents();
    if (recorded && serveRecordedClip(data, *recorded))
        return;
    m_recordedHash = record(data, front);
}

void ClipboardMonitor::captureSelection()
{
    const std::optional<FrontWindow> front = m_activeWindow.front();
    if (mayReadFrom(front))
        record(m_clipboard.selectionContents(), front);
}

std::optional<QString> ClipboardMonitor::record(const QMimeData *data, const std::optional<FrontWindow> &front)
{
    if (!data)
        return std::nullopt;
    if (data->formats().contains(passwordManagerHint) && data->data(passwordManagerHint).trimmed() == "secret")
        return std::nullopt;
    std::optional<SourceApp> app;
    if (front)
        app = SourceApp{front->appId, front->appName};
    const bool recordImages = !m_settings || m_settings->value(recordImagesKey, true).toBool();
    if (recordImages) {
        if (std::optional<QString> hash = captureImage(*data, app))
            return hash;
    }
    const QString text = textOf(*data);
    if (text.isEmpty())
        return std::nullopt;
    const QString hash = contentHash(text.toUtf8());
    if (!m_store.promoteIfDuplicate(hash))
        m_store.addText(text, app, hash);
    return hash;
}

bool ClipboardMonitor::serveRecordedClip(const QMimeData *data, const QString &recordedHash)
{
    if (data && !data->formats().isEmpty())
        return false;
    // Only while the history holds that clip (a selection recorded since may lead it): a locked
    // history has nothing to offer, and a clip deleted meanwhile is not brought back.
    if (!m_store.isLoaded())
        return true;
    const QList<HistoryItem> &items = m_store.items();
    const auto kept = std::find_if(items.cbegin(), items.cend(),
                                   [&](const HistoryItem &item) { return item.contentHash == recordedHash; });
    if (kept != items.cend())
        writeOwnClip(m_clipboard, clipboardDataOf(*kept, m_store), this);
    return true;
}

std::optional<QString> ClipboardMonitor::captureImage(const QMimeData &data, const std::optional<SourceApp> &app)
{
    const QByteArray png = imageAsPng(data);
    if (png.isEmpty())
        return std::nullopt;
    const QString hash = contentHash(png);
    if (!m_store.promoteIfDuplicate(hash)) {
        const QSize size = pixelSize(png);
        m_store.addImage(png, size.width(), size.height(), app, hash);
    }
    return hash;
}

QMimeData *clipboardDataOf(const HistoryItem &item, HistoryStore &store)
{
    auto *data = new QMimeData;
    if (item.kind == ClipKind::image) {
        if (const std::optional<QByteArray> png = store.imageData(item)) {
            data->setData(pngType, *png);
            const QImage image = QImage::fromData(*png, "PNG");
            if (!image.isNull())
                data->setImageData(image);
        }
    } else {
        data->setText(item.textString());
    }
    return data;
}

void writeOwnClip(Clipboard &clipboard, QMimeData *data, ClipboardMonitor *monitor)
{
    clipboard.write(data);
    if (monitor) {
        const quint64 count = clipboard.changeCount();
        monitor->setSuppressUntilCount(count);
        monitor->setLastChangeCount(count);
    }
}

void copyOwnText(Clipboard &clipboard, ClipboardMonitor *monitor, HistoryStore &store, const QString &text,
                 const std::optional<QString> &deletionUrl)
{
    auto *data = new QMimeData;
    data->setText(text);
    writeOwnClip(clipboard, data, monitor);
    store.addText(text, SourceApp{QString::fromLatin1(ownDesktopId), QStringLiteral("Tesmor")}, contentHash(text.toUtf8()),
                  deletionUrl);
}

} // namespace tesmor
