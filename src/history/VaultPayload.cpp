/*
 * Encodes and decodes the stored history and its log changes. It writes CBOR under the
 * self-describe tag and reads both that form and the JSON form of older releases. encode and
 * encodeChange build a tagged map whose records all go through writeRecord. decode and
 * decodeChange look for the leading tag bytes and send untagged input to the JSON readers. Reader
 * wraps QCborStreamReader over a buffer held whole in memory, throws the corrupt VaultError on
 * each check it fails, and bounds every reservation by the bytes left. Map members with unknown
 * names are skipped, so documents with extra members still load.
 */
#include "history/VaultPayload.h"

#include "crypto/VaultError.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace tesmor::VaultPayload {

namespace {

// What the self-describing tag (55799) looks like at the start of a document.
constexpr char binaryMark[] = "\xD9\xD9\xF7";
// The fewest bytes a record (its required members, each as short as it can be) and a run take.
constexpr qsizetype minimumRecordSize = 64;
// A run is a two-element array: one header byte plus two integers of one byte each, so 1 + 1 + 1 =
// 3 bytes at least.
constexpr qsizetype minimumRunSize = 3;
// Members of unknown names may hold containers; deeper nesting than this is damage.
constexpr int maxSkipDepth = 32;

// The checks in this file report failure through this one function, so callers see a single error
// code.
[[noreturn]] void unreadable()
{
    throw VaultError(VaultError::Code::corrupt);
}

bool isBinary(const QByteArray &document)
{
    // Only the three tag bytes are compared; any other start is treated as the JSON form.
    return document.startsWith(binaryMark);
}

// Reads the binary form from a buffer held whole in memory. A length is checked against the bytes
// left before anything is allocated for it, so damage costs no more memory than the buffer.
class Reader {
public:
    explicit Reader(const QByteArray &data)
        : m_cbor(data)
        , m_size(data.size())
    {
    }

    void openDocument()
    {
        // The document must open with the self-describe tag; next() then steps onto the map it
        // wraps.
        if (!m_cbor.isTag() || m_cbor.toTag() != QCborTag(QCborKnownTags::Signature) || !m_cbor.next())
            unreadable();
    }

    void closeDocument()
    {
        // Bytes left after the top-level map are refused: the reader must stop exactly at the
        // buffer's end.
        if (m_cbor.lastError() != QCborError::NoError || m_cbor.currentOffset() != m_size)
            unreadable();
    }

    // Calls `member(name)` for each member of a map; `member` reads the value. A string read is
    // valid until the next one is.
    template <typename Member>
    void readMap(Member member)
    {
        if (!m_cbor.isMap() || !m_cbor.enterContainer())
            unreadable();
        // The name comes from text(), whose view is overwritten by the next string read, so
        // `member` has to compare it before reading a string value.
        while (m_cbor.hasNext())
            member(text());
        leave();
    }

    // Calls `element()` for each element of an array, after `reserve(count)` for as many as the
    // bytes left can hold, each taking `minimumSize` bytes at least.
    template <typename Element, typename Reserve>
    void readArray(Element element, Reserve reserve, qsizetype minimumSize)
    {
        if (!m_cbor.isArray())
            unreadable();
        if (m_cbor.isLengthKnown())
            reserve(qsizetype(std::min(m_cbor.length(), quint64((m_size - m_cbor.currentOffset()) / minimumSize))));
        if (!m_cbor.enterContainer())
            unreadable();
        while (m_cbor.hasNext())
            element();
        leave();
    }

    bool isArray() const { return m_cbor.isArray(); }

    QByteArrayView text() { return string(m_cbor.isString()); }
    // A text of its own, read straight into the bytes that keep it: a clip's megabyte is copied once.
    QByteArray ownedText()
    {
        QByteArray text;
        // Unlike text(), the string lands in its own buffer, which the caller keeps after later
        // reads.
        readString(m_cbor.isString(), text);
        return text;
    }
    QByteArrayView bytes() { return string(m_cbor.isByteArray()); }

    qint64 integer()
    {
        qint64 value = 0;
        // Example: -5 arrives as magnitude 5 and becomes -(5 - 1) - 1 = -5. A magnitude above the
        // qint64 maximum is refused, as is an unsigned value above it.
        if (m_cbor.isUnsignedInteger() && m_cbor.toUnsignedInteger() <= quint64(std::numeric_limits<qint64>::max()))
            value = qint64(m_cbor.toUnsignedInteger());
        else if (m_cbor.isNegativeInteger() && quint64(m_cbor.toNegativeInteger()) <= quint64(std::numeric_limits<qint64>::max()))
            value = -qint64(quint64(m_cbor.toNegativeInteger()) - 1) - 1;
        else
            unreadable();
        advance();
        return value;
    }

    bool boolean()
    {
        if (!m_cbor.isBool())
            unreadable();
        const bool value = m_cbor.toBool();
        advance();
        return value;
    }

    // A null stands for an absent member, as in the JSON form.
    bool skipNull()
    {
        // Returns false without moving when the value is not null, so the caller goes on to read
        // it.
        if (!m_cbor.isNull())
            return false;
        advance();
        return true;
    }

    void skip()
    {
        // next(maxSkipDepth) steps over a whole value, containers included, and fails past that
        // nesting depth.
        if (!m_cbor.next(maxSkipDepth))
            unreadable();
    }

private:
    void advance()
    {
        if (!m_cbor.next())
            unreadable();
    }

    void leave()
    {
        // An error met inside the container, or a failure to leave it, is damage.
        if (m_cbor.lastError() != QCborError::NoError || !m_cbor.leaveContainer())
            unreadable();
    }

    // Into one buffer that every string reuses: a name costs a copy into memory already in use,
    // not fresh pages. (Skipping a text string through QCborStreamReader would convert it to
    // UTF-16 to check it.)
    QByteArrayView string(bool isOfType)
    {
        readString(isOfType, m_chunks);
        return m_chunks;
    }

    void readString(bool isOfType, QByteArray &into)
    {
        if (!isOfType)
            unreadable();
        into.resize(0); // keeps its memory
        for (;;) {
            const qsizetype chunk = m_cbor.currentStringChunkSize();
            // The chunk size is checked against the bytes left before the buffer grows, so a
            // forged length cannot allocate more than the input holds.
            if (chunk < 0 || chunk > m_size - m_cbor.currentOffset())
                unreadable();
            const qsizetype end = into.size();
            into.resize(end + chunk);
            const auto read = m_cbor.readStringChunk(into.data() + end, chunk);
            // The loop ends on the read that reports EndOfString; resizing back to `end` drops the
            // room added for it.
            if (read.status == QCborStreamReader::EndOfString) {
                into.resize(end);
                return;
            }
            // Each chunk must arrive whole in one read.
            if (read.status != QCborStreamReader::Ok || read.data != chunk)
                unreadable();
        }
    }

    QCborStreamReader m_cbor;
    qsizetype m_size;
    QByteArray m_chunks;
};

void putText(QCborStreamWriter &out, const char *key, QByteArrayView utf8)
{
    out.append(QLatin1StringView(key));
    out.appendTextString(utf8.data(), utf8.size());
}

// The one place a record is written in the binary form.
void writeRecord(QCborStreamWriter &out, const HistoryItem &item)
{
    // The map size is declared up front: five required members, one more for each optional member
    // present, and one for pinned when it is set. Example: a pinned clip with text and appName
    // gives 5 + 1 + 1 + 1 = 8. Each member added below needs its own term in this sum.
    const auto has = [](const auto &value) { return quint64(value.has_value()); };
    out.startMap(5 + has(item.bundleId) + has(item.appName) + has(item.text) + has(item.imageFilename)
                 + has(item.imageWidth) + has(item.imageHeight) + has(item.deletionUrl) + quint64(item.pinned));
    out.append(QLatin1StringView("id"));
    // The id is stored as its 16 RFC 4122 bytes, which readRecord checks for.
    out.append(item.id.toRfc4122());
    putText(out, "kind", item.kind == ClipKind::image ? "image" : "text");
    out.append(QLatin1StringView("createdAt"));
    // Time is stored as milliseconds since the epoch and read back as UTC.
    out.append(qint64(item.createdAt.toMSecsSinceEpoch()));
    out.append(QLatin1StringView("byteSize"));
    out.append(qint64(item.byteSize));
    putText(out, "contentHash", item.contentHash.toUtf8());
    const auto putString = [&](const char *key, const std::optional<QString> &value) {
        if (value)
            putText(out, key, value->toUtf8());
    };
    const auto putInteger = [&](const char *key, const std::optional<qint64> &value) {
        if (value) {
            out.append(QLatin1StringView(key));
            out.append(*value);
        }
    };
    putString("bundleId", item.bundleId);
    putString("appName", item.appName);
    if (item.text)
        putText(out, "text", item.text->utf8());
    putString("imageFilename", item.imageFilename);
    putInteger("imageWidth", item.imageWidth);
    putInteger("imageHeight", item.imageHeight);
    putString("deletionURL", item.deletionUrl);
    // Written only when true, matching the term quint64(item.pinned) in the map size.
    if (item.pinned) {
        out.append(QLatin1StringView("pinned"));
        out.append(true);
    }
    out.endMap();
}

// The one place a record is read from the binary form.
HistoryItem readRecord(Reader &in)
{
    HistoryItem item;
    // Each required member sets its bit, and all = 31 is the five bits together. A record without
    // contentHash ends with seen = 15 and is refused. A repeated member sets the same bit again,
    // and its later value wins.
    enum Required { id = 1, kind = 2, createdAt = 4, byteSize = 8, contentHash = 16, all = 31 };
    int seen = 0;
    // These map a null to nullopt and turn the shared buffer's view into an owned QString before
    // the next read reuses it.
    const auto string = [&] { return in.skipNull() ? std::nullopt : std::optional(QString::fromUtf8(in.text())); };
    const auto integer = [&] { return in.skipNull() ? std::nullopt : std::optional(in.integer()); };
    in.readMap([&](QByteArrayView name) {
        if (name == "id") {
            const QByteArrayView bytes = in.bytes();
            item.id = QUuid::fromRfc4122(bytes);
            // The bytes are converted first and checked after; a length other than 16 or the null
            // UUID is refused.
            if (bytes.size() != 16 || item.id.isNull())
                unreadable();
            seen |= id;
        } else if (name == "kind") {
            const QByteArrayView value = in.text();
            if (value != "text" && value != "image")
                unreadable();
            item.kind = value == "image" ? ClipKind::image : ClipKind::text;
            seen |= kind;
        } else if (name == "createdAt") {
            item.createdAt = QDateTime::fromMSecsSinceEpoch(in.integer(), Qt::UTC);
            seen |= createdAt;
        } else if (name == "byteSize") {
            item.byteSize = in.integer();
            seen |= byteSize;
        } else if (name == "contentHash") {
            item.contentHash = QString::fromUtf8(in.text());
            seen |= contentHash;
        } else if (name == "bundleId") {
            item.bundleId = string();
        } else if (name == "appName") {
            item.appName = string();
        } else if (name == "text") {
            item.text = in.skipNull() ? std::nullopt : std::optional(ClipText::fromUtf8(in.ownedText()));
        } else if (name == "imageFilename") {
            item.imageFilename = string();
        } else if (name == "imageWidth") {
            item.imageWidth = integer();
        } else if (name == "imageHeight") {
            item.imageHeight = integer();
        } else if (name == "deletionURL") {
            item.deletionUrl = string();
        } else if (name == "pinned") {
            // A null or false both leave the record unpinned; any other value that is not a
            // boolean is refused.
            item.pinned = !in.skipNull() && in.boolean();
        } else {
            in.skip(); // a member of a later release
        }
    });
    if (seen != all)
        unreadable();
    return item;
}

QList<HistoryItem> decodeJson(QByteArray json, quint64 *generation)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    json = QByteArray(); // parsed: a whole history's text need not be held a third time
    if (error.error != QJsonParseError::NoError || !document.isObject())
        unreadable();
    const QJsonValue items = document.object().value(QLatin1String("items"));
    const QJsonValue number = document.object().value(QLatin1String("generation"));
    // generation is optional in this form. When present it must be a non-negative integer, since a
    // value that is not an integer reads as -1 here. When absent it is reported as 0.
    if (!items.isArray() || (!number.isUndefined() && number.toInteger(-1) < 0))
        unreadable();
    if (generation)
        *generation = quint64(number.toInteger(0));
    QList<HistoryItem> result;
    const QJsonArray array = items.toArray();
    result.reserve(array.size());
    for (const QJsonValue &value : array)
        result.append(fromJson(value));
    return result;
}

Change decodeJsonChange(const QByteArray &json)
{
    // Invalid JSON gives an empty object here, whose missing generation reads as -1 and is refused
    // below.
    const QJsonObject entry = QJsonDocument::fromJson(json).object();
    const qint64 generation = entry.value(QLatin1String("generation")).toInteger(-1);
    const qint64 sequence = entry.value(QLatin1String("sequence")).toInteger(-1);
    const QJsonValue list = entry.value(QLatin1String("list"));
    if (generation < 0 || sequence < 0 || !list.isArray())
        unreadable();
    Change change{quint64(generation), quint64(sequence), {}};
    for (const QJsonValue &part : list.toArray()) {
        if (part.isObject()) {
            change.parts.append(fromJson(part));
            continue;
        }
        // Any part that is not an object is read as a run. A non-array gives an empty array, which
        // the size check refuses. Members that are not integers become -1 and are not refused
        // here.
        const QJsonArray run = part.toArray();
        if (run.size() != 2)
            unreadable();
        change.parts.append(Change::Run{qsizetype(run[0].toInteger(-1)), qsizetype(run[1].toInteger(-1))});
    }
    return change;
}

} // namespace

QByteArray encode(const QList<HistoryItem> &items, quint64 generation)
{
    // The reserve is an estimate: 16 bytes of framing plus 256 per record and the size of its
    // text. Example: two records whose texts have sizes 100 and 0 reserve 16 + 356 + 256 = 628.
    qsizetype expected = 16;
    for (const HistoryItem &item : items)
        expected += 256 + (item.text ? item.text->size() : 0);
    QByteArray document;
    document.reserve(expected);
    QCborStreamWriter out(&document);
    // The self-describe tag whose leading bytes isBinary and openDocument look for.
    out.append(QCborKnownTags::Signature);
    out.startMap(2);
    out.append(QLatin1StringView("generation"));
    out.append(quint64(generation));
    out.append(QLatin1StringView("items"));
    out.startArray(quint64(items.size()));
    for (const HistoryItem &item : items)
        writeRecord(out, item);
    out.endArray();
    out.endMap();
    return document;
}

QList<HistoryItem> decode(QByteArray document, quint64 *generation, bool *olderForm)
{
    if (olderForm)
        *olderForm = !isBinary(document);
    // std::exchange empties the parameter, so the decoder holds the only copy of the document.
    if (!isBinary(document))
        return decodeJson(std::exchange(document, {}), generation);
    Reader in(std::exchange(document, {})); // the reader holds the only copy, gone once read
    QList<HistoryItem> items;
    std::optional<quint64> number;
    bool hasItems = false;
    in.openDocument();
    // Members may come in any order, and each known one is checked as it is read.
    in.readMap([&](QByteArrayView name) {
        if (name == "generation") {
            const qint64 value = in.integer();
            if (value < 0)
                unreadable();
            number = quint64(value);
        } else if (name == "items") {
            // The reserve is capped at the bytes left divided by minimumRecordSize.
            in.readArray([&] { items.append(readRecord(in)); }, [&](qsizetype count) { items.reserve(count); }, minimumRecordSize);
            hasItems = true;
        } else {
            in.skip();
        }
    });
    in.closeDocument();
    // Both members are required; an empty items array still counts as present.
    if (!number || !hasItems)
        unreadable();
    if (generation)
        *generation = *number;
    return items;
}

QByteArray encodeChange(const Change &change)
{
    QByteArray entry;
    QCborStreamWriter out(&entry);
    out.append(QCborKnownTags::Signature);
    out.startMap(3);
    out.append(QLatin1StringView("generation"));
    out.append(quint64(change.generation));
    out.append(QLatin1StringView("sequence"));
    out.append(quint64(change.sequence));
    out.append(QLatin1StringView("list"));
    out.startArray(quint64(change.parts.size()));
    for (const auto &part : change.parts) {
        if (const auto *run = std::get_if<Change::Run>(&part)) {
            // A run is written as a two-element array and a record as a map; decodeChange tells
            // them apart by isArray.
            out.startArray(2);
            out.append(qint64(run->start));
            out.append(qint64(run->count));
            out.endArray();
        } else {
            writeRecord(out, std::get<HistoryItem>(part));
        }
    }
    out.endArray();
    out.endMap();
    return entry;
}

Change decodeChange(QByteArray entry)
{
    if (!isBinary(entry))
        return decodeJsonChange(std::exchange(entry, {}));
    Reader in(std::exchange(entry, {}));
    Change change;
    // Bits 1, 2 and 4 stand for generation, sequence and list, so 7 means all three were read.
    int seen = 0;
    const auto count = [&] {
        const qint64 value = in.integer();
        if (value < 0)
            unreadable();
        return value;
    };
    in.openDocument();
    in.readMap([&](QByteArrayView name) {
        if (name == "generation") {
            change.generation = quint64(count());
            seen |= 1;
        } else if (name == "sequence") {
            change.sequence = quint64(count());
            seen |= 2;
        } else if (name == "list") {
            const auto part = [&] {
                if (!in.isArray()) {
                    change.parts.append(readRecord(in));
                    return;
                }
                QList<qint64> run;
                // The inner array reserves nothing and is read whole before its length is checked;
                // negative values pass here and reach the caller as they are.
                in.readArray([&] { run.append(in.integer()); }, [](qsizetype) {}, 1);
                if (run.size() != 2)
                    unreadable();
                change.parts.append(Change::Run{qsizetype(run[0]), qsizetype(run[1])});
            };
            // The reserve is capped at the bytes left divided by minimumRunSize.
            in.readArray(part, [&](qsizetype size) { change.parts.reserve(size); }, minimumRunSize);
            seen |= 4;
        } else {
            in.skip();
        }
    });
    in.closeDocument();
    if (seen != 7)
        unreadable();
    return change;
}

} // namespace tesmor::VaultPayload
