/*
 * Follows CLIPBOARD and PRIMARY through Qt's clipboard, keeping a change count for each in a
 * Followed record and calling the listener on every count. Clipboard changes count at once.
 * Selection changes restart a single-shot timer and count only when it fires with another program
 * owning the selection. Another program's clip is served by a BoundedClip that reads each format
 * within the size limits. It is rebuilt whenever the count moves past the one it was made for,
 * while Tesmor's own data comes straight from Qt. manageHandOvers creates an X11ClipboardManager
 * on first use; clips it keeps go onto the clipboard with m_takingOver set, so they are not
 * counted.
 */
#include "platform/x11/QtClipboard.h"

#include "platform/QtSelection.h"
#include "platform/x11/X11ClipboardManager.h"
#include "platform/x11/X11SelectionRead.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <optional>

namespace tesmor {

QtClipboard::QtClipboard(QObject *parent) : QObject(parent)
{
    // A single-shot timer restarted on each change fires only once the changes stop for
    // selectionSettleMs.
    m_selectionSettle.setSingleShot(true);
    m_selectionSettle.setInterval(selectionSettleMs);
    connect(&m_selectionSettle, &QTimer::timeout, this, &QtClipboard::selectionSettled);
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        // m_takingOver only mutes changes reported while keepHandedOver's setMimeData call runs.
        // Selection changes made while Tesmor owns the selection are never counted.
        if (mode == QClipboard::Clipboard && !m_takingOver)
            countChange(m_clipboard);
        // Each step of a drag across text may take the selection anew: it counts once it rests.
        else if (mode == QClipboard::Selection && !QGuiApplication::clipboard()->ownsSelection())
            m_selectionSettle.start();
    });
}

QtClipboard::~QtClipboard() = default;

namespace {

// Another program's clip: the formats Qt lists, each read once, when first asked, within its limit.
class BoundedClip final : public QMimeData {
public:
    BoundedClip(QByteArray selection, QStringList formats, qsizetype otherLimit, qsizetype imageLimit)
        : m_selection(std::move(selection))
        , m_formats(std::move(formats))
        , m_otherLimit(otherLimit)
        , m_imageLimit(imageLimit)
    {
    }

    QStringList formats() const override { return m_formats; }
    bool hasFormat(const QString &mimeType) const override { return m_formats.contains(mimeType); }

protected:
    // Formats not listed give an empty QVariant without any read.
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        if (!m_formats.contains(mimeType))
            return {};
        // The first ask reads the format and later asks reuse the result. A failed read is cached
        // as nullopt too, so it is not retried for this clip.
        auto read = m_read.constFind(mimeType);
        if (read == m_read.cend())
            read = m_read.insert(mimeType, readFormat(mimeType));
        return *read ? QVariant(**read) : QVariant();
    }

private:
    std::optional<QByteArray> readFormat(const QString &mimeType) const
    {
        // For example, image/png is read within m_imageLimit, while text/plain and all other types
        // use m_otherLimit.
        const qsizetype limit = mimeType.startsWith(QLatin1String("image/")) ? m_imageLimit : m_otherLimit;
        // Text goes by the names X programs offer it under, UTF-8 first.
        const QList<QByteArray> targets = mimeType == QLatin1String("text/plain")
            ? QList<QByteArray>{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}
            : QList<QByteArray>{mimeType.toLatin1()};
        // Targets are tried in order, and the first one that yields bytes is returned.
        for (const QByteArray &target : targets) {
            if (std::optional<QByteArray> bytes =
                    readSelectionTarget(m_selection, target, limit, QtClipboard::transferIdleTimeoutMs))
                return bytes;
        }
        return std::nullopt;
    }

    QByteArray m_selection;
    QStringList m_formats;
    qsizetype m_otherLimit;
    qsizetype m_imageLimit;
    mutable QHash<QString, std::optional<QByteArray>> m_read;
};

} // namespace

void QtClipboard::countChange(Followed &followed)
{
    // The count is raised before the listener runs, so the listener already sees the new value.
    ++followed.count;
    if (m_changeListener)
        m_changeListener();
}

void QtClipboard::selectionSettled()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    // By the time the timer fires, Tesmor may own the selection or it may be empty; neither
    // counts.
    if (!clipboard->ownsSelection() && clipboard->mimeData(QClipboard::Selection))
        countChange(m_selection);
}

const QMimeData *QtClipboard::contentsOf(QClipboard::Mode mode, const Followed &followed) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *offered = clipboard->mimeData(mode);
    // Tesmor's own data is at hand; asking ourselves over the wire would wait on our own thread.
    const bool own = mode == QClipboard::Clipboard ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    if (!offered || own)
        return offered;
    // A clip is built when none exists or the count has moved. For example, count 4 with
    // foreignCount 3 builds a new BoundedClip and drops every format cached for the older clip.
    if (!followed.foreign || followed.foreignCount != followed.count) {
        followed.foreign = std::make_unique<BoundedClip>(mode == QClipboard::Clipboard ? QByteArray("CLIPBOARD") : QByteArray("PRIMARY"),
                                                         offered->formats(), m_otherLimit, m_imageLimit);
        followed.foreignCount = followed.count;
    }
    // The pointer stays owned by followed and lasts until a later call sees a new count, or
    // setReadLimits resets it.
    return followed.foreign.get();
}

const QMimeData *QtClipboard::contents() const
{
    return contentsOf(QClipboard::Clipboard, m_clipboard);
}

const QMimeData *QtClipboard::selectionContents() const
{
    return contentsOf(QClipboard::Selection, m_selection);
}

void QtClipboard::setReadLimits(qsizetype otherBytes, qsizetype imageBytes)
{
    m_otherLimit = otherBytes;
    m_imageLimit = imageBytes;
    // Clips read under the old limits are dropped; the next contentsOf builds new ones.
    m_clipboard.foreign.reset();
    m_selection.foreign.reset();
    // A manager that already exists gets the limits here; a new one gets them in manageHandOvers.
    if (m_manager)
        m_manager->setReadLimits(otherBytes, imageBytes);
}

void QtClipboard::write(QMimeData *data)
{
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtClipboard::writeSelection(QMimeData *data)
{
    setPrimarySelection(data);
}

bool QtClipboard::manageHandOvers()
{
    if (!m_manager) {
        // With no read gate set, every hand-over may be read. The lambdas capture this, and the
        // manager, owned by m_manager, is destroyed with this object.
        m_manager = std::make_unique<X11ClipboardManager>([this] { return !m_mayRead || m_mayRead(); },
                                                          [this](const X11ClipboardManager::Formats &formats) {
                                                              // QClipboard::setMimeData takes ownership of the new
                                                              // object.
                                                              auto *data = new QMimeData;
                                                              for (const auto &[type, bytes] : formats)
                                                                  data->setData(type, bytes);
                                                              keepHandedOver(data);
                                                          });
        m_manager->setReadLimits(m_otherLimit, m_imageLimit);
    }
    // The manager is created only once: later calls report its current state, and a failed attempt
    // is not retried.
    return m_manager->isManaging();
}

bool QtClipboard::managesHandOvers() const
{
    return m_manager && m_manager->isManaging();
}

void QtClipboard::keepHandedOver(QMimeData *handedOver)
{
    // The clip stays what it was, only its owner changes: no change to count or record.
    m_takingOver = true;
    QGuiApplication::clipboard()->setMimeData(handedOver, QClipboard::Clipboard);
    m_takingOver = false;
}

} // namespace tesmor
