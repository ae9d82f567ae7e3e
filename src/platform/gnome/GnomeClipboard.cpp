#include "platform/gnome/GnomeClipboard.h"

#include "platform/ClipboardFormats.h"
#include "platform/gnome/GnomeShell.h"

#include <QDBusMetaType>
#include <QMimeData>
#include <QPointer>

#include <limits>

namespace tesmor {

namespace {

using ClipContent = QMap<QString, QByteArray>; // a{say}

const QString clipboardSelection = QStringLiteral("clipboard");

// The extension's answers that leave one format out and the others worth reading.
bool skipsFormatOnly(const QDBusMessage &reply)
{
    const QString prefix = QLatin1String(GnomeShell::interfaceName) + QLatin1String(".Error.");
    const QString name = reply.errorName();
    return name == prefix + QLatin1String("TooLarge") || name == prefix + QLatin1String("TimedOut")
        || name == prefix + QLatin1String("NotOffered") || name == prefix + QLatin1String("Failed");
}

} // namespace

GnomeClipboard::GnomeClipboard(GnomeShell &shell, QObject *parent) : QObject(parent), m_shell(shell)
{
    qDBusRegisterMetaType<ClipContent>();
    connect(&shell, &GnomeShell::clipboardChanged, this, [this](const QString &selection) {
        if (selection == clipboardSelection)
            read(++m_generation);
    });
}

QCoro::Task<> GnomeClipboard::read(quint64 generation)
{
    QPointer<GnomeClipboard> self(this);
    // (Arguments are made before each co_await: GCC 12 cannot keep a braced list across one.)
    const QVariantList which{clipboardSelection};
    const QDBusMessage types = co_await m_shell.call(QStringLiteral("ClipboardTypes"), which);
    if (!self || generation != m_generation || types.type() != QDBusMessage::ReplyMessage)
        co_return; // a newer change, the vault locked, or the shell gone
    auto data = std::make_shared<QMimeData>();
    const QList<std::pair<QString, QString>> formats = clipboardFormatsToRead(types.arguments().value(0).toStringList());
    for (const std::pair<QString, QString> &format : formats) {
        const QString &offered = format.first, &keptAs = format.second;
        const qsizetype limit = offered.startsWith(QLatin1String("image/")) ? m_imageLimit : m_otherLimit;
        const uint asked = uint(std::min<qsizetype>(limit, std::numeric_limits<uint>::max() - 1));
        const QVariantList arguments{clipboardSelection, offered, asked};
        const QDBusMessage reply = co_await m_shell.call(QStringLiteral("ReadClipboard"), arguments);
        if (!self || generation != m_generation)
            co_return;
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // A password manager's mark that cannot be read may mark a secret: the clip is not taken.
            if (skipsFormatOnly(reply) && !marksSecret(keptAs, "secret"))
                continue;
            co_return; // the shell went away or refused: half a clip is no clip
        }
        const QByteArray bytes = reply.arguments().value(0).toByteArray();
        // The shell hands over nothing when the program did not write its mark in time: it may be a secret.
        if (marksSecret(keptAs, "secret") && bytes.trimmed().isEmpty())
            co_return;
        if (bytes.size() > qsizetype(asked))
            continue; // more than was asked for: the limit holds whoever answers
        data->setData(keptAs, bytes);
        if (marksSecret(keptAs, bytes))
            break;
    }
    publish(std::move(data));
}

void GnomeClipboard::publish(std::shared_ptr<const QMimeData> contents)
{
    m_contents = std::move(contents);
    ++m_changeCount;
    if (m_changeListener)
        m_changeListener();
    Q_EMIT changed();
}

void GnomeClipboard::offer(const QString &selection, const QMimeData &data)
{
    // The shell offers one type of it to other programs: the extension picks, UTF-8 text or an image.
    ClipContent content;
    for (const QString &format : data.formats()) {
        if (!format.startsWith(QLatin1String("application/x-qt"))) // Qt's in-process types
            content.insert(format == QLatin1String("text/plain") ? QStringLiteral("text/plain;charset=utf-8") : format, data.data(format));
    }
    m_shell.send(QStringLiteral("SetClipboard"), {selection, QVariant::fromValue(content)});
}

void GnomeClipboard::write(QMimeData *data)
{
    std::shared_ptr<const QMimeData> owned(data);
    ++m_generation; // what was being read is replaced
    offer(clipboardSelection, *owned);
    publish(std::move(owned));
}

void GnomeClipboard::writeSelection(QMimeData *data)
{
    const std::unique_ptr<QMimeData> owned(data);
    offer(QStringLiteral("primary"), *owned);
}

void GnomeClipboard::setReadLimits(qsizetype otherBytes, qsizetype imageBytes)
{
    m_otherLimit = otherBytes;
    m_imageLimit = imageBytes;
}

} // namespace tesmor
