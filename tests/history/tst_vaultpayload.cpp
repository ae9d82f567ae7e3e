/*
 * Checks that VaultPayload's encode/decode and encodeChange/decodeChange give back every field
 * they are handed, and that decode tolerates what another CBOR writer might produce: unknown
 * members, nulls and strings in chunks. It also checks that damaged input of many kinds ends in a
 * VaultError. Records are built with Qt's general CBOR encoder, and `document` splices their
 * members, plus raw bytes, between fixed framing bytes. That lets the tests feed decode inputs the
 * vault's own encoder never writes. Each `_data` method lists the rows, and its twin runs one
 * assertion per row.
 */
#include "crypto/VaultError.h"
#include "history/VaultPayload.h"

#include <QCborMap>
#include <QCborValue>
#include <QTest>

using namespace tesmor;
using VaultPayload::Change;

namespace {

// Fixes the id and the time (with a non-zero millisecond, 123) so two calls give equal items, and
// derives byteSize and contentHash from the UTF-8 bytes, as a real capture would.
HistoryItem textItem(const QString &text)
{
    HistoryItem item;
    item.id = QUuid::fromString(QLatin1String("0B7E6B0A-1C1D-4F3E-8A52-6D1D6F2C9A01"));
    item.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    item.text = text;
    item.byteSize = text.toUtf8().size();
    item.contentHash = contentHash(text.toUtf8());
    return item;
}

// A record's required members, written by Qt's general CBOR encoder rather than the vault's own.
QCborMap goodRecord()
{
    // The id is random and the hash is 64 hex characters of one letter: only the shape matters,
    // since decode reads these records without checking them against the text.
    return QCborMap{{QStringLiteral("id"), QUuid::createUuid().toRfc4122()},
                    {QStringLiteral("kind"), QStringLiteral("text")},
                    {QStringLiteral("createdAt"), qint64(1'700'000'000'123)},
                    {QStringLiteral("byteSize"), 1},
                    {QStringLiteral("contentHash"), QString(64, QLatin1Char('a'))},
                    {QStringLiteral("text"), QStringLiteral("x")}};
}

QByteArray cbor(const QCborValue &value)
{
    return value.toCbor();
}

// A vault document of one record: `record`'s members, then `extra`, raw CBOR of a member or more.
QByteArray document(const QCborMap &record, const QByteArray &extra = {})
{
    // Members are written pair by pair, key then value, so that `extra` can append members after
    // them that QCborMap could not express, such as chunked strings or impossible lengths.
    QByteArray members;
    for (auto it = record.begin(); it != record.end(); ++it)
        members += cbor(it.key()) + cbor(it.value());
    return QByteArray("\xD9\xD9\xF7\xA2") + cbor(QStringLiteral("generation")) + cbor(1) + cbor(QStringLiteral("items"))
        + "\x81\xBF" + members + extra + "\xFF";
}

QByteArray withMember(const char *name, const QCborValue &value)
{
    // QCborMap::insert replaces a member of the same key, so this yields a good record with
    // exactly one member changed or added.
    QCborMap record = goodRecord();
    record.insert(QLatin1String(name), value);
    return document(record);
}

QByteArray tagged(const QCborValue &value)
{
    // Wraps the value in Qt's Signature tag, so these rows pass the tag check and fail only on the
    // member their name points at.
    return cbor(QCborValue(QCborKnownTags::Signature, value));
}

} // namespace

class TestVaultPayload : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every field comes back as it went in: optional members absent or empty, times to the
    // millisecond, numbers past what a JSON double holds.
    void everyFieldRoundTrips_data()
    {
        QTest::addColumn<HistoryItem>("item");
        // Later rows start from `plain` or from the previous row's item, so each row changes only
        // what its name says.
        const HistoryItem plain = textItem(QStringLiteral("round trip"));
        QTest::newRow("plain text") << plain;
        // The explicit length of 16 counts the bytes through the final tab, so the text keeps its
        // NUL and what follows it instead of ending there.
        HistoryItem item = textItem(QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80\n\0tab\t", 16));
        item.appName = QStringLiteral("Editor");
        item.bundleId = QStringLiteral("org.example.Editor.desktop");
        QTest::newRow("text with NUL and emoji, source app") << item;
        // Empty but present, as opposed to the reset() rows where the optional is absent; decode
        // must keep the two apart.
        item = textItem(QString());
        item.appName = QString();
        item.bundleId = QString();
        QTest::newRow("empty strings stay empty") << item;
        item = plain;
        item.text.reset();
        QTest::newRow("no text at all") << item;
        item = textItem(QStringLiteral("https://img.example/i/1.png"));
        item.deletionUrl = QStringLiteral("https://img.example/d/1");
        item.pinned = true;
        QTest::newRow("upload link, pinned") << item;
        item = plain;
        item.kind = ClipKind::image;
        item.text.reset();
        item.imageFilename = QStringLiteral("9A1B2C3D-4E5F-4061-8273-94A5B6C7D803.png");
        item.imageWidth = 640;
        item.imageHeight = 480;
        item.byteSize = 1234;
        QTest::newRow("image") << item;
        // Continues from the image row: a width of 0 must come back as present 0, not as absent,
        // while the missing height stays absent.
        item.imageHeight.reset();
        item.imageWidth = 0;
        QTest::newRow("image of width 0, no height") << item;
        item = plain;
        // One day and one millisecond before the epoch: a negative time whose millisecond part
        // must survive.
        item.createdAt = QDateTime::fromMSecsSinceEpoch(-86'400'001, Qt::UTC);
        // 2^53 + 1 is the first integer a double cannot hold, so any pass through a double would
        // read it back as 2^53.
        item.byteSize = (qint64(1) << 53) + 1;
        QTest::newRow("before 1970, byte size past doubles") << item;
        item.createdAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).addMSecs(818'865'238'656);
        item.byteSize = std::numeric_limits<qint64>::max();
        QTest::newRow("largest byte size") << item;
    }

    void everyFieldRoundTrips()
    {
        QFETCH(HistoryItem, item);
        // A second record follows, so the test also covers an items array of more than one entry.
        const QList<HistoryItem> items{item, textItem(QStringLiteral("second"))};
        quint64 generation = 0;
        // Starts true so the check below proves decode cleared it for the current form.
        bool olderForm = true;
        QCOMPARE(VaultPayload::decode(VaultPayload::encode(items, 9), &generation, &olderForm), items);
        QCOMPARE(generation, 9u);
        QVERIFY(!olderForm);

        // Mixes runs with a full record, so both kinds of part must survive encodeChange and
        // decodeChange in order.
        const Change change{3, 4, {Change::Run{0, 2}, item, Change::Run{5, 1}}};
        const Change read = VaultPayload::decodeChange(VaultPayload::encodeChange(change));
        QCOMPARE(read.generation, 3u);
        QCOMPARE(read.sequence, 4u);
        QVERIFY(read.parts == change.parts);
    }

    // A text is stored as its UTF-8 bytes, once: a megabyte of text costs a megabyte and a little.
    void textIsStoredAsUtf8()
    {
        // 500,000 copies of é, each 2 bytes in UTF-8, give 1,000,000 bytes. Stored once, the
        // document stays under 1,000,400 bytes, while any second copy would double it.
        const QString text = QString(500'000, QChar(u'\u00e9'));
        const QByteArray stored = VaultPayload::encode({textItem(text)}, 1);
        QVERIFY(stored.contains(text.toUtf8()));
        QVERIFY(stored.size() < text.toUtf8().size() + 400);
    }

    // What a later release may add is passed over; null reads as absent, as in the JSON form.
    void unknownMembersAndNullsAreTolerated()
    {
        QCborMap record = goodRecord();
        record.insert(QStringLiteral("appName"), QCborValue(nullptr));
        // An integer key and a nested array show that the decoder skips a whole unknown value of
        // any shape, not just a scalar.
        record.insert(QStringLiteral("somethingNew"), QCborMap{{1, QCborArray{1, 2, QStringLiteral("x")}}});
        const QList<HistoryItem> items = VaultPayload::decode(document(record));
        QCOMPARE(items.size(), 1);
        QVERIFY(!items[0].appName);
        QCOMPARE(items[0].text, QStringLiteral("x"));
    }

    // Strings in chunks (indefinite length), as other CBOR writers may put them, read whole.
    void stringsInChunksAreJoined()
    {
        QCborMap record = goodRecord();
        // Dropped so that the only text member is the raw one in `extra`; the expected value is
        // the chunks joined.
        record.remove(QStringLiteral("text"));
        const QByteArray chunked = cbor(QStringLiteral("text")) + QByteArray::fromHex("7F6263616366C3A9FF");
        const QList<HistoryItem> items = VaultPayload::decode(document(record, chunked));
        QCOMPARE(items.value(0).text, QStringLiteral("caf\u00e9"));
    }

    // Damage inside an authentic document (the cipher catches the rest) is an unreadable vault:
    // never a crash, and never an allocation larger than the document.
    void damagedDocumentsAreUnreadable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = VaultPayload::encode({textItem(QStringLiteral("some text"))}, 1);
        QTest::newRow("empty") << QByteArray();
        // Built from a document decode accepts, so each cut or addition is the only fault. A
        // single trailing byte must be refused as firmly as a missing one.
        QTest::newRow("cut short") << good.chopped(1);
        QTest::newRow("cut in half") << good.left(good.size() / 2);
        QTest::newRow("bytes after the end") << good + '\0';
        // Drops the first three bytes, the tag that opens what encode writes.
        QTest::newRow("not tagged") << good.mid(3);
        QTest::newRow("no generation") << tagged(QCborMap{{QStringLiteral("items"), QCborArray{}}});
        QTest::newRow("negative generation")
            << tagged(QCborMap{{QStringLiteral("generation"), -1}, {QStringLiteral("items"), QCborArray{}}});
        QTest::newRow("generation as text")
            << tagged(QCborMap{{QStringLiteral("generation"), QStringLiteral("1")}, {QStringLiteral("items"), QCborArray{}}});
        QTest::newRow("items a map") << tagged(QCborMap{{QStringLiteral("generation"), 1}, {QStringLiteral("items"), QCborMap{}}});
        QTest::newRow("record an array") << tagged(QCborMap{{QStringLiteral("generation"), 1}, {QStringLiteral("items"), QCborArray{QCborArray{}}}});
        // One row per required member, each a good record missing only that member.
        for (const char *required : {"id", "kind", "createdAt", "byteSize", "contentHash"}) {
            QCborMap record = goodRecord();
            record.remove(QLatin1String(required));
            QTest::addRow("without %s", required) << document(record);
        }
        QTest::newRow("id of 15 bytes") << withMember("id", QByteArray(15, '\1'));
        QTest::newRow("id as text") << withMember("id", QUuid::createUuid().toString());
        // Sixteen zero bytes have the right length, so this row checks that the null UUID itself
        // is refused.
        QTest::newRow("null id") << withMember("id", QByteArray(16, '\0'));
        QTest::newRow("unknown kind") << withMember("kind", QStringLiteral("file"));
        QTest::newRow("createdAt as a double") << withMember("createdAt", 1.5);
        QCborMap withoutSize = goodRecord();
        withoutSize.remove(QStringLiteral("byteSize"));
        // Written raw because a QCborValue integer is a qint64 and cannot express a value above
        // its maximum.
        QTest::newRow("byteSize past 63 bits")
            << document(withoutSize, cbor(QStringLiteral("byteSize")) + QByteArray::fromHex("1B8000000000000000"));
        QTest::newRow("text as bytes") << withMember("text", QByteArray("x"));
        QTest::newRow("text as a number") << withMember("text", 5);
        QTest::newRow("width as text") << withMember("imageWidth", QStringLiteral("5"));
        QTest::newRow("pinned as text") << withMember("pinned", QStringLiteral("yes"));
        // Lengths no document of this size can hold.
        const QByteArray textKey = cbor(QStringLiteral("text"));
        const QByteArray newKey = cbor(QStringLiteral("somethingNew"));
        // Each of these declares a length or count far beyond the bytes that follow, so a decoder
        // that allocated before checking against what remains would try to reserve it.
        QTest::newRow("text of 2^62 bytes") << document(goodRecord(), textKey + QByteArray::fromHex("7B4000000000000000") + "abc");
        QTest::newRow("text of a terabyte") << document(goodRecord(), textKey + QByteArray::fromHex("7B0000010000000000") + "abc");
        QTest::newRow("text chunk of 4 GiB")
            << document(goodRecord(), textKey + QByteArray::fromHex("7F7B0000000100000000") + "abc");
        QTest::newRow("unknown member of 2^62 bytes") << document(goodRecord(), newKey + QByteArray::fromHex("5B4000000000000000"));
        // 100,000 repeated bytes after the key build the nesting, so a decoder that recursed
        // without a limit would run out of stack.
        QTest::newRow("unknown member nested past reason")
            << document(goodRecord(), newKey + QByteArray(100'000, '\x81') + '\0');
        QTest::newRow("2^62 records")
            << QByteArray("\xD9\xD9\xF7\xA2") + cbor(QStringLiteral("generation")) + cbor(1) + cbor(QStringLiteral("items"))
                + QByteArray::fromHex("9B4000000000000000");
    }

    void damagedDocumentsAreUnreadable()
    {
        QFETCH(QByteArray, bytes);
        // The exception must be VaultError itself, so a crash, a bad_alloc or a silent partial
        // result all fail the row.
        QVERIFY_THROWS_EXCEPTION(VaultError, VaultPayload::decode(bytes));
    }

    void damagedChangesAreUnreadable_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = VaultPayload::encodeChange({1, 0, {Change::Run{0, 1}, textItem(QStringLiteral("x"))}});
        // Wraps a list in an entry whose generation and sequence are valid, so only the list can
        // be at fault.
        const auto entry = [](const QCborValue &list) {
            return tagged(QCborMap{{QStringLiteral("generation"), 1}, {QStringLiteral("sequence"), 0}, {QStringLiteral("list"), list}});
        };
        QTest::newRow("cut short") << good.chopped(2);
        QTest::newRow("no sequence") << tagged(QCborMap{{QStringLiteral("generation"), 1}, {QStringLiteral("list"), QCborArray{}}});
        QTest::newRow("list a map") << entry(QCborMap{});
        // Together with the JSON row below, a run of one and a run of three are refused; only the
        // two-number runs the encoder writes are accepted.
        QTest::newRow("run of three") << entry(QCborArray{QCborArray{0, 1, 2}});
        QTest::newRow("run of text") << entry(QCborArray{QCborArray{QStringLiteral("0"), 1}});
        QTest::newRow("record without id") << entry(QCborArray{QCborMap{{QStringLiteral("kind"), QStringLiteral("text")}}});
        QTest::newRow("2^62 parts")
            << QByteArray("\xD9\xD9\xF7\xA3") + cbor(QStringLiteral("generation")) + cbor(1) + cbor(QStringLiteral("sequence"))
                + cbor(0) + cbor(QStringLiteral("list")) + QByteArray::fromHex("9B4000000000000000");
        // Text that is not CBOR at all must also end in VaultError when its members are wrong.
        QTest::newRow("JSON entry without generation") << QByteArray("{\"sequence\":0,\"list\":[]}");
        QTest::newRow("JSON run of one") << QByteArray("{\"generation\":1,\"sequence\":0,\"list\":[[0]]}");
    }

    void damagedChangesAreUnreadable()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(VaultError, VaultPayload::decodeChange(bytes));
    }
};

QTEST_GUILESS_MAIN(TestVaultPayload)
#include "tst_vaultpayload.moc"
