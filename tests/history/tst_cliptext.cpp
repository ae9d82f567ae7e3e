/*
 * Checks ClipText, which holds clipboard text as UTF-8. The tests cover conversion from a QString
 * and from raw bytes, the size it reports in bytes, how malformed input is replaced, cutting to a
 * byte budget, and equality and hashing. Each _data function feeds rows through QFETCH to the test
 * of the same name. The round trip also passes the text through VaultPayload encode and decode
 * inside a HistoryItem, so the held bytes must survive the vault form unchanged.
 */
#include "history/ClipText.h"
#include "history/HistoryItem.h"
#include "history/VaultPayload.h"

#include <QByteArrayView>
#include <QSet>
#include <QTest>

using namespace tesmor;

class TestClipText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // From UTF-16 and back, alone and through the vault's form, unchanged.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("utf8");
        // An empty QString must map to an empty byte array, so size() is 0 and isEmpty() holds.
        QTest::newRow("empty") << QString() << QByteArray();
        QTest::newRow("ASCII with line ends") << QStringLiteral("a\r\nb\tc ") << QByteArray("a\r\nb\tc ");
        QTest::newRow("Latin accents") << QStringLiteral("naïve café") << QByteArray("na\xc3\xafve caf\xc3\xa9");
        QTest::newRow("Cyrillic") << QStringLiteral("Привет") << QByteArray("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82");
        QTest::newRow("beyond the basic plane") << QStringLiteral("x\U0001F600") << QByteArray("x\xf0\x9f\x98\x80");
        // The QByteArray gets an explicit length of 3 so the zero byte stays in it; the row checks
        // that a NUL is carried as data, not read as the end of the string.
        QTest::newRow("a NUL inside") << QString(QStringLiteral("a%1b")).arg(QChar(0)) << QByteArray("a\0b", 3);
    }

    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, utf8);
        const ClipText compact(text);
        QCOMPARE(compact.utf8(), utf8);
        // size() counts UTF-8 bytes, not UTF-16 units: for the row beyond the basic plane it is 5,
        // while the QString length is 3.
        QCOMPARE(compact.size(), utf8.size());
        QCOMPARE(compact.isEmpty(), text.isEmpty());
        QCOMPARE(compact.toString(), text);
        // Building from the same bytes must compare equal to building from the string, so both
        // paths give one representation.
        QCOMPARE(ClipText::fromUtf8(utf8), compact);

        HistoryItem item;
        item.id = QUuid::createUuid();
        item.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        item.text = compact;
        item.contentHash = contentHash(utf8);
        const QList<HistoryItem> decoded = VaultPayload::decode(VaultPayload::encode({item}));
        // HistoryItem equality covers the text, so this fails if the vault form changes a single
        // byte, the NUL included.
        QCOMPARE(decoded, QList<HistoryItem>{item});
        QCOMPARE(decoded.first().textString(), text);
    }

    // Whatever it is made from, what is held is valid UTF-8: bad input reads as U+FFFD.
    void invalidInputIsReplaced_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        const QChar replacement(0xFFFD);
        QTest::newRow("stray byte") << QByteArray("a\xff" "b") << QStringLiteral("a%1b").arg(replacement);
        QTest::newRow("cut short at the end") << QByteArray("caf\xc3") << QStringLiteral("caf%1").arg(replacement);
        QTest::newRow("continuation without lead") << QByteArray("\x80z") << QStringLiteral("%1z").arg(replacement);
        // In these two rows the expected strings hold one U+FFFD per input byte: three for the
        // three-byte sequence and two for the two-byte one.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString(3, replacement);
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QString(2, replacement);
    }

    void invalidInputIsReplaced()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        const ClipText text = ClipText::fromUtf8(bytes);
        // Checking the held bytes, not just the decoded string, shows the replacement happens when
        // the text is stored.
        QVERIFY(QByteArrayView(text.utf8()).isValidUtf8());
        QCOMPARE(text.toString(), expected);
    }

    void unpairedSurrogateIsReplaced()
    {
        const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
        const ClipText text(lone);
        QVERIFY(QByteArrayView(text.utf8()).isValidUtf8());
        // From UTF-16, an unpaired surrogate comes out as '?', unlike malformed bytes, which read
        // back as U+FFFD.
        QCOMPARE(text.toString(), QStringLiteral("a?b"));
    }

    // A beginning of at most so many bytes, never half a character.
    void left_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("expected");
        const QString mixed = QStringLiteral("ab\u00E9\U0001F600z"); // 1, 1, 2, 4 and 1 bytes
        QTest::newRow("nothing") << mixed << 0 << QString();
        // Worked from the byte counts: a, b and é end at byte 4. A budget of 3 falls inside é and
        // keeps only "ab". A budget of 7 falls inside the emoji, which ends at byte 8. The whole
        // text is 9 bytes.
        QTest::newRow("at a character's end") << mixed << 4 << QStringLiteral("ab\u00E9");
        QTest::newRow("inside a two-byte character") << mixed << 3 << QStringLiteral("ab");
        QTest::newRow("inside a four-byte character") << mixed << 7 << QStringLiteral("ab\u00E9");
        QTest::newRow("all but the last") << mixed << 8 << QStringLiteral("ab\u00E9\U0001F600");
        QTest::newRow("more than there is") << mixed << 100 << mixed;
        QTest::newRow("empty text") << QString() << 5 << QString();
    }

    void left()
    {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        QFETCH(QString, expected);
        // left() returns a QString, so the expectations are whole characters, never a partial byte
        // sequence.
        QCOMPARE(ClipText(text).left(bytes), expected);
    }

    void equalityAndHash()
    {
        const ClipText first(QStringLiteral("Straße"));
        const ClipText same = ClipText::fromUtf8(QByteArray("Stra\xc3\x9f" "e"));
        const ClipText other(QStringLiteral("Strasse"));
        QCOMPARE(first, same);
        QCOMPARE(qHash(first, 7), qHash(same, 7));
        QVERIFY(first != other);
        // An empty text and a single space differ, so equality does not trim.
        QVERIFY(!(ClipText() == ClipText(QStringLiteral(" "))));
        const QSet<ClipText> set{first, same, other, ClipText()};
        // Four inserts, two of them equal, leave three entries; this relies on qHash agreeing with
        // operator== as checked above.
        QCOMPARE(set.size(), 3);
        QVERIFY(set.contains(ClipText(QStringLiteral("Strasse"))));
    }
};

// Runs the slots under a QCoreApplication with no GUI; the moc include supplies the Q_OBJECT code
// for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestClipText)
#include "tst_cliptext.moc"
