#include "history/HistoryItem.h"

#include "crypto/Digest.h"
#include "crypto/VaultError.h"
#include "display/ByteCount.h"

#include <QJsonObject>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tesmor {

namespace {

constexpr int titleLength = 72;
// "createdAt" counts seconds from 2001-01-01 00:00:00 UTC.
const QDateTime referenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

QString kindName(ClipKind kind)
{
    return kind == ClipKind::image ? QStringLiteral("image") : QStringLiteral("text");
}

// The first `count` user-perceived characters of `text`, or nullopt when it has no more than that.
std::optional<QString> graphemePrefix(const QString &text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        ++seen;
        if (seen == count)
            cut = finder.position();
        if (seen > count)
            return text.left(cut);
    }
    return std::nullopt;
}

// `text` with every run of white space made one space and both ends trimmed, but only as far as
// a title needs: folding stops once the result holds more than `titleLength` user-perceived
// characters, so a megabyte of text costs no more than its first line.
QString foldedTitleText(const QString &text)
{
    QString folded;
    bool spacePending = false;
    qsizetype checkAt = 4 * titleLength;
    for (const QChar character : text) {
        if (character.isSpace()) {
            spacePending = !folded.isEmpty();
            continue;
        }
        if (spacePending)
            folded += QLatin1Char(' ');
        spacePending = false;
        folded += character;
        if (folded.size() >= checkAt) {
            // Keep one more character than a title shows, so the caller still sees it is longer.
            if (auto prefix = graphemePrefix(folded, titleLength + 1))
                return *prefix;
            checkAt *= 2;
        }
    }
    return folded;
}

} // namespace

QString HistoryItem::displayTitle() const
{
    if (kind == ClipKind::image) {
        return QStringLiteral("Image: %1\u00D7%2 (%3)")
            .arg(imageWidth.value_or(0))
            .arg(imageHeight.value_or(0))
            .arg(formatByteCount(byteSize));
    }
    // A title needs only the text's beginning: a longer piece is taken only while the folded one
    // holds no more than a title, which a cut could still change.
    QString folded;
    for (qsizetype bytes = 16 * titleLength;; bytes *= 8) {
        const bool whole = !text || bytes >= text->size();
        folded = foldedTitleText(whole ? textString() : text->left(bytes));
        if (whole || graphemePrefix(folded, titleLength))
            break;
    }
    if (folded.isEmpty())
        return QStringLiteral("(empty)");
    if (auto prefix = graphemePrefix(folded, titleLength))
        return *prefix + QChar(0x2026);
    return folded;
}

QString HistoryItem::searchBlob() const
{
    QStringList parts{displayTitle(), appName.value_or(QString()), bundleId.value_or(QString())};
    if (text)
        parts << text->toString();
    return parts.join(QLatin1Char(' '));
}

QString contentHash(const QByteArray &content)
{
    return Digest::sha256Hex(content);
}

namespace VaultPayload {

namespace {

[[noreturn]] void unreadable()
{
    throw VaultError(VaultError::Code::corrupt);
}

} // namespace

QJsonObject toJson(const HistoryItem &item)
{
    QJsonObject object{
        {QStringLiteral("id"), item.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("kind"), kindName(item.kind)},
        {QStringLiteral("createdAt"), referenceDate.msecsTo(item.createdAt) / 1000.0},
        {QStringLiteral("byteSize"), item.byteSize},
        {QStringLiteral("contentHash"), item.contentHash},
    };
    const auto putString = [&](const char *key, const std::optional<QString> &value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    const auto putInteger = [&](const char *key, const std::optional<qint64> &value) {
        if (value)
            object.insert(QLatin1String(key), *value);
    };
    putString("bundleId", item.bundleId);
    putString("appName", item.appName);
    if (item.text)
        object.insert(QLatin1String("text"), item.text->toString());
    putString("imageFilename", item.imageFilename);
    putInteger("imageWidth", item.imageWidth);
    putInteger("imageHeight", item.imageHeight);
    putString("deletionURL", item.deletionUrl);
    // Only when set: the vault of an unpinned history stays byte for byte what older releases wrote.
    if (item.pinned)
        object.insert(QLatin1String("pinned"), true);
    return object;
}

namespace {

bool isInteger(const QJsonValue &value)
{
    const double number = value.toDouble();
    return value.isDouble() && std::isfinite(number) && number == std::trunc(number)
        && std::abs(number) < 9.007199254740992e15;
}

std::optional<QString> optionalString(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        unreadable();
    return value.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!isInteger(value))
        unreadable();
    return qint64(value.toDouble());
}

} // namespace

HistoryItem fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        unreadable();
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue kind = object.value(QLatin1String("kind"));
    const QJsonValue createdAt = object.value(QLatin1String("createdAt"));
    const QJsonValue byteSize = object.value(QLatin1String("byteSize"));
    const QJsonValue hash = object.value(QLatin1String("contentHash"));
    if (!id.isString() || !kind.isString() || !createdAt.isDouble() || !std::isfinite(createdAt.toDouble())
        || !isInteger(byteSize) || !hash.isString())
        unreadable();

    HistoryItem item;
    item.id = QUuid::fromString(id.toString());
    if (item.id.isNull() || id.toString().size() != 36)
        unreadable();
    if (kind.toString() == QLatin1String("text"))
        item.kind = ClipKind::text;
    else if (kind.toString() == QLatin1String("image"))
        item.kind = ClipKind::image;
    else
        unreadable();
    item.createdAt = referenceDate.addMSecs(qint64(std::llround(createdAt.toDouble() * 1000.0)));
    item.bundleId = optionalString(object, "bundleId");
    item.appName = optionalString(object, "appName");
    if (const std::optional<QString> text = optionalString(object, "text"))
        item.text = ClipText(*text);
    item.imageFilename = optionalString(object, "imageFilename");
    item.imageWidth = optionalInteger(object, "imageWidth");
    item.imageHeight = optionalInteger(object, "imageHeight");
    item.deletionUrl = optionalString(object, "deletionURL");
    item.byteSize = qint64(byteSize.toDouble());
    item.contentHash = hash.toString();
    const QJsonValue pinned = object.value(QLatin1String("pinned"));
    if (!pinned.isUndefined() && !pinned.isNull() && !pinned.isBool())
        unreadable();
    item.pinned = pinned.toBool(false);
    return item;
}

} // namespace VaultPayload

} // namespace tesmor
