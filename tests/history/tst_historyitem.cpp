/*
 * Checks HistoryItem and its vault record: display titles for text and images, the search blob,
 * the content hash, equality, and VaultPayload's JSON encoding and decoding. The helpers in the
 * anonymous namespace build inputs. textItem fills the text, byte size and hash from one string at
 * a fixed time. imageItem fills an image record with a placeholder hash, and withRecord wraps one
 * JSON record in an items document. Decoding tests run from encoded or hand-edited JSON back to
 * items, and each malformed document must throw VaultError.
 */
#include "crypto/VaultError.h"
#include "history/HistoryItem.h"
#include "history/VaultPayload.h"
#include "VaultTestKey.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace tesmor;

namespace {

HistoryItem textItem(const QString &text)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipKind::text;
    // A fixed time with milliseconds, so the createdAt check below can compute the exact stored
    // number.
    item.createdAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC);
    item.text = text;
    item.byteSize = text.toUtf8().size();
    item.contentHash = contentHash(text.toUtf8());
    return item;
}

HistoryItem imageItem(std::optional<qint64> width, std::optional<qint64> height, qint64 bytes)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipKind::image;
    item.createdAt = QDateTime::currentDateTimeUtc();
    // An upper-case UUID plus ".enc", the same file-name form the store test checks.
    item.imageFilename = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".enc");
    item.imageWidth = width;
    item.imageHeight = height;
    item.byteSize = bytes;
    // 64 hex characters match the length of a real hash; the value is not the hash of any image.
    item.contentHash = QString(64, QLatin1Char('a'));
    return item;
}

QByteArray withRecord(const QJsonObject &record)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("items"), QJsonArray{record}}}).toJson();
}

} // namespace

class TestHistoryItem : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The C locale fixes the decimal separator in sizes such as "1.5 MB" whatever the machine's
    // locale is.
    void initTestCase() { QLocale::setDefault(QLocale::c()); }

    void textTitles_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("white space folds") << QStringLiteral("a\n\n\tb") << QStringLiteral("a b");
        QTest::newRow("trimmed ends") << QStringLiteral("  \n hello  world \r\n") << QStringLiteral("hello world");
        QTest::newRow("only white space") << QStringLiteral(" \n\t ") << QStringLiteral("(empty)");
        QTest::newRow("72 characters kept") << QString(72, QLatin1Char('x')) << QString(72, QLatin1Char('x'));
        // Titles keep at most 72 characters; a longer text is cut to 72 and U+2026 is appended, so
        // 73 characters in give 73 out.
        QTest::newRow("73 characters cut")
            << QString(73, QLatin1Char('x')) << QString(72, QLatin1Char('x')) + QChar(0x2026);
        // Worked: the leading spaces are trimmed and the two line ends fold to one space, giving
        // 36 + 1 + 36 = 73 characters. The title keeps 36 a's, the space and 35 b's, then the
        // ellipsis.
        QTest::newRow("73 after folding")
            << QStringLiteral("   ") + QString(36, QLatin1Char('a')) + QStringLiteral("\n\n") + QString(36, QLatin1Char('b'))
            << QString(36, QLatin1Char('a')) + QLatin1Char(' ') + QString(35, QLatin1Char('b')) + QChar(0x2026);
        // An emoji with a skin-tone modifier is one character to the reader, four UTF-16 units.
        const QString thumbs = QStringLiteral("\U0001F44D\U0001F3FD");
        QString seventyTwoEmoji;
        for (int i = 0; i < 72; ++i)
            seventyTwoEmoji += thumbs;
        // The limit counts grapheme clusters, not code units: 72 thumbs take 288 UTF-16 units and
        // still fit uncut.
        QTest::newRow("72 grapheme clusters kept") << seventyTwoEmoji << seventyTwoEmoji;
        QTest::newRow("73 grapheme clusters cut") << seventyTwoEmoji + thumbs << seventyTwoEmoji + QChar(0x2026);
        // Combining accents: 200 characters of two code units each, folding stops part way.
        const QString accented = QStringLiteral("e\u0301");
        QTest::newRow("long text of combined characters")
            << accented.repeated(200) + QStringLiteral("\n tail") << accented.repeated(72) + QChar(0x2026);
        // Nearly a million line ends come before the text, so leading white space of any length
        // must be skipped.
        QTest::newRow("a megabyte of blank lines first")
            << QString(999'000, QLatin1Char('\n')) + QStringLiteral("  late\tstart ") << QStringLiteral("late start");
        // Titles read the text's beginning only, a longer piece while that is not enough.
        QTest::newRow("white space longer than the first piece")
            << QString(5000, QLatin1Char(' ')) + QStringLiteral("x y") << QStringLiteral("x y");
        // The leading spaces make the emoji straddle the end of the first piece read. The title
        // must neither split a cluster there nor stop short of 72 clusters.
        QTest::newRow("emoji across the first piece's end")
            << QString(1151, QLatin1Char(' ')) + seventyTwoEmoji + thumbs << seventyTwoEmoji + QChar(0x2026);
        QTest::newRow("combined characters across the first piece's end")
            << QString(1100, QLatin1Char('\n')) + accented.repeated(100) << accented.repeated(72) + QChar(0x2026);
        // A million letters on one line still give a 72-letter title with the ellipsis.
        QTest::newRow("a megabyte on one line")
            << QStringLiteral(" \t") + QString(1'000'000, QLatin1Char('m')) << QString(72, QLatin1Char('m')) + QChar(0x2026);
    }

    void textTitles()
    {
        QFETCH(QString, text);
        QFETCH(QString, title);
        QCOMPARE(textItem(text).displayTitle(), title);
    }

    void imageTitles_data()
    {
        QTest::addColumn<HistoryItem>("item");
        QTest::addColumn<QString>("title");
        // Unknown width and height read as 0×0. 1500 bytes shows as "2 KB", while megabytes keep
        // one decimal.
        QTest::newRow("no size known") << imageItem(std::nullopt, std::nullopt, 1500)
                                       << QStringLiteral("Image: 0\u00D70 (2 KB)");
        QTest::newRow("megabytes") << imageItem(1920, 1080, 1'500'000)
                                   << QStringLiteral("Image: 1920\u00D71080 (1.5 MB)");
    }

    void imageTitles()
    {
        QFETCH(HistoryItem, item);
        QFETCH(QString, title);
        QCOMPARE(item.displayTitle(), title);
    }

    void searchBlobHoldsFullText()
    {
        HistoryItem item = textItem(QStringLiteral("first line\nsecond line"));
        item.appName = QStringLiteral("Editor");
        item.bundleId = QStringLiteral("org.example.Editor.desktop");
        // The blob joins the folded title, app name, bundle ID and the full unfolded text with
        // spaces, so the line end survives in the last part.
        QCOMPARE(item.searchBlob(), QStringLiteral("first line second line Editor org.example.Editor.desktop "
                                                   "first line\nsecond line"));
        // For an image, the empty app name and bundle ID leave two trailing spaces; a size this
        // small reads in bytes.
        QCOMPARE(imageItem(1, 2, 3).searchBlob(), QStringLiteral("Image: 1\u00D72 (3 bytes)  "));
    }

    void contentHashIsLowerHexSha256()
    {
        // Lower-case hex of a SHA-256 digest is 64 characters, and an empty input still gives the
        // full 64.
        QCOMPARE(contentHash("abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        QCOMPARE(contentHash({}).size(), 64);
    }

    void equalityCoversEveryField()
    {
        const HistoryItem item = textItem(QStringLiteral("same"));
        HistoryItem later = item;
        later.createdAt = later.createdAt.addSecs(1);
        // One second of createdAt makes the items unequal while the content hash stays the same,
        // so equality compares fields, not content.
        QVERIFY(!(item == later));
        QCOMPARE(item.contentHash, later.contentHash);
    }

    void roundTripAndOmittedKeys()
    {
        HistoryItem text = textItem(QStringLiteral("round trip"));
        text.appName = QStringLiteral("Terminal");
        HistoryItem link = textItem(QStringLiteral("https://img.example/i/1.png"));
        link.deletionUrl = QStringLiteral("https://img.example/d/1");
        HistoryItem image = imageItem(640, 480, 1234);
        image.pinned = true;
        const QList<HistoryItem> items{text, link, image};
        // olderVaultDocument, from VaultTestKey.h, builds the JSON of an earlier vault form.
        // Decode must read it back to equal items and report it through the olderForm flag.
        const QByteArray json = olderVaultDocument(items);
        bool olderForm = false;
        QCOMPARE(VaultPayload::decode(json, nullptr, &olderForm), items);
        QVERIFY(olderForm);
        // The log's generation rides along; a vault without one (an older release's) reads as 0.
        quint64 generation = 7;
        // Starting the out value at 7 shows decode overwrites it: with the generation given it
        // becomes 12, and without one it becomes 0.
        QCOMPARE(VaultPayload::decode(olderVaultDocument(items, 12), &generation), items);
        QCOMPARE(generation, 12u);
        VaultPayload::decode(json, &generation);
        QCOMPARE(generation, 0u);

        const QJsonObject record = VaultPayload::toJson(textItem(QStringLiteral("x")));
        // Unset optional fields and a false pinned flag are left out of the record, not written as
        // null.
        for (const char *absent : {"bundleId", "appName", "imageFilename", "imageWidth", "imageHeight", "deletionURL", "pinned"})
            QVERIFY2(!record.contains(QLatin1String(absent)), absent);
        // The id is written in upper case. For createdAt, the 1'700'000'000.123 Unix seconds from
        // textItem minus 978'307'200 gives the stored double, with the milliseconds kept as a
        // fraction.
        QVERIFY(record.value(QLatin1String("id")).toString() == record.value(QLatin1String("id")).toString().toUpper());
        // createdAt counts seconds from 2001-01-01 UTC.
        QCOMPARE(record.value(QLatin1String("createdAt")).toDouble(), 1'700'000'000.123 - 978'307'200.0);

        QJsonObject withNulls = record;
        for (const char *empty : {"bundleId", "appName", "imageFilename", "imageWidth", "imageHeight", "deletionURL"})
            withNulls.insert(QLatin1String(empty), QJsonValue::Null);
        withNulls.insert(QStringLiteral("somethingNew"), 42);
        // Explicit nulls for the optional fields and an unknown key must decode to the same item
        // as when they are absent.
        QCOMPARE(VaultPayload::decode(withRecord(withNulls)).value(0), VaultPayload::decode(withRecord(record)).value(0));
    }

    void unreadableDocuments_data()
    {
        const QJsonObject good = VaultPayload::toJson(textItem(QStringLiteral("x")));
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"items\":[");
        QTest::newRow("no items") << QByteArray("{}");
        QTest::newRow("items not an array") << QByteArray("{\"items\":{}}");
        // One row per required key, each with the rest of the record valid, so only the missing
        // key can cause the failure.
        for (const char *required : {"id", "kind", "createdAt", "byteSize", "contentHash"}) {
            QJsonObject missing = good;
            missing.remove(QLatin1String(required));
            QTest::addRow("without %s", required) << withRecord(missing);
        }
        const auto with = [&](const char *key, const QJsonValue &value) {
            QJsonObject changed = good;
            changed.insert(QLatin1String(key), value);
            return withRecord(changed);
        };
        QTest::newRow("unknown kind") << with("kind", QStringLiteral("file"));
        // Kind names match case-sensitively, so "Text" is refused.
        QTest::newRow("kind in capitals") << with("kind", QStringLiteral("Text"));
        QTest::newRow("createdAt as text") << with("createdAt", QStringLiteral("2024-01-01"));
        // byteSize must be a whole number; 1.5 is refused, not rounded.
        QTest::newRow("byteSize with fraction") << with("byteSize", 1.5);
        QTest::newRow("id not a UUID") << with("id", QStringLiteral("nope"));
        QTest::newRow("text as number") << with("text", 5);
        QTest::newRow("deletion link as number") << with("deletionURL", 5);
        QTest::newRow("pinned as text") << with("pinned", QStringLiteral("yes"));
        // The generation is read into an unsigned quint64, and a negative value is refused instead
        // of wrapping.
        QTest::newRow("generation negative") << QByteArray("{\"items\":[],\"generation\":-1}");
    }

    void unreadableDocuments()
    {
        QFETCH(QByteArray, json);
        quint64 generation = 0;
        // Every row must throw VaultError, so decode never hands back a partial list for these
        // documents.
        QVERIFY_THROWS_EXCEPTION(VaultError, VaultPayload::decode(json, &generation));
    }
};

QTEST_GUILESS_MAIN(TestHistoryItem)
#include "tst_historyitem.moc"
