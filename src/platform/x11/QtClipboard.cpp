#include "platform/x11/QtClipboard.h"

#include "platform/QtSelection.h"
#include "platform/x11/X11SelectionRead.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>

#include <optional>

namespace tesmor {

QtClipboard::QtClipboard(QObject *parent) : QObject(parent)
{
    connect(QGuiApplication::clipboard(), &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard)
            return;
        ++m_changeCount;
        if (m_changeListener)
            m_changeListener();
    });
}

namespace {

// Another program's clip: the formats Qt lists, each read once, when first asked, within its limit.
class BoundedClip final : public QMimeData {
public:
    BoundedClip(QStringList formats, qsizetype otherLimit, qsizetype imageLimit)
        : m_formats(std::move(formats))
        , m_otherLimit(otherLimit)
        , m_imageLimit(imageLimit)
    {
    }

    QStringList formats() const override { return m_formats; }
    bool hasFormat(const QString &mimeType) const override { return m_formats.contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType) const override
    {
        if (!m_formats.contains(mimeType))
            return {};
        auto read = m_read.constFind(mimeType);
        if (read == m_read.cend())
            read = m_read.insert(mimeType, readFormat(mimeType));
        return *read ? QVariant(**read) : QVariant();
    }

private:
    std::optional<QByteArray> readFormat(const QString &mimeType) const
    {
        const qsizetype limit = mimeType.startsWith(QLatin1String("image/")) ? m_imageLimit : m_otherLimit;
        // Text goes by the names X programs offer it under, UTF-8 first.
        const QList<QByteArray> targets = mimeType == QLatin1String("text/plain")
            ? QList<QByteArray>{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}
            : QList<QByteArray>{mimeType.toLatin1()};
        for (const QByteArray &target : targets) {
            if (std::optional<QByteArray> bytes = readClipboardTarget(target, limit, QtClipboard::transferIdleTimeoutMs))
                return bytes;
        }
        return std::nullopt;
    }

    QStringList m_formats;
    qsizetype m_otherLimit;
    qsizetype m_imageLimit;
    mutable QHash<QString, std::optional<QByteArray>> m_read;
};

} // namespace

const QMimeData *QtClipboard::contents() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *offered = clipboard->mimeData(QClipboard::Clipboard);
    // Tesmor's own data is at hand; asking ourselves over the wire would wait on our own thread.
    if (!offered || clipboard->ownsClipboard())
        return offered;
    if (!m_foreign || m_foreignCount != m_changeCount) {
        m_foreign = std::make_unique<BoundedClip>(offered->formats(), m_otherLimit, m_imageLimit);
        m_foreignCount = m_changeCount;
    }
    return m_foreign.get();
}

void QtClipboard::setReadLimits(qsizetype otherBytes, qsizetype imageBytes)
{
    m_otherLimit = otherBytes;
    m_imageLimit = imageBytes;
    m_foreign.reset();
}

void QtClipboard::write(QMimeData *data)
{
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

void QtClipboard::writeSelection(QMimeData *data)
{
    setPrimarySelection(data);
}

} // namespace tesmor
