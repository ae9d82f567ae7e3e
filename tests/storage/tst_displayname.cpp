/*
 * Checks that file names survive the trip between a server's bytes and local strings.
 * nameFromServer turns bytes into a QString, and nameToServer must give back exactly those bytes.
 * displayName escapes what should not be printed as is, while readableName keeps control
 * characters but still escapes bytes that were not valid UTF-8. nameFromTyped reads those escapes
 * back, so a name copied from the display and typed in reaches the same file. Each byte outside a
 * valid UTF-8 sequence becomes backslash, x and two uppercase hex digits in both forms.
 */
#include "storage/DisplayName.h"

#include <QTest>

using namespace tesmor;

class TestDisplayName : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What a server sends, how it is shown and named locally, and that it goes back unchanged.
    void serverBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("readable");
        // Valid UTF-8, a four-byte character included, passes through unchanged in both forms.
        QTest::newRow("utf-8") << QByteArray("caf\xC3\xA9 \xF0\x9F\x98\x80.txt") << QStringLiteral("café 😀.txt")
                               << QStringLiteral("café 😀.txt");
        QTest::newRow("latin-1") << QByteArray("caf\xE9.txt") << QStringLiteral("caf\\xE9.txt") << QStringLiteral("caf\\xE9.txt");
        QTest::newRow("truncated sequence") << QByteArray("a\xE2\x82") << QStringLiteral("a\\xE2\\x82")
                                            << QStringLiteral("a\\xE2\\x82");
        // Byte patterns that a lenient decoder might accept are still escaped byte by byte, as in
        // this row and the next two.
        QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << QStringLiteral("\\xC0\\xAF") << QStringLiteral("\\xC0\\xAF");
        QTest::newRow("encoded surrogate") << QByteArray("\xED\xB3\xA9") << QStringLiteral("\\xED\\xB3\\xA9")
                                           << QStringLiteral("\\xED\\xB3\\xA9");
        QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QStringLiteral("\\xF4\\x90\\x80\\x80")
                                       << QStringLiteral("\\xF4\\x90\\x80\\x80");
        // Only the bad byte is escaped, and decoding resumes at the next byte, so the valid
        // sequence after it stays one character.
        QTest::newRow("bad byte before a pair") << QByteArray("\xFF\xF0\x9F\x98\x80") << QStringLiteral("\\xFF😀")
                                                << QStringLiteral("\\xFF😀");
        QTest::newRow("escape sequence") << QByteArray("red\x1b[31m") << QStringLiteral("red\\x1b[31m") << QStringLiteral("red\x1b[31m");
        QTest::newRow("C1 control") << QByteArray("a\xC2\x85z") << QStringLiteral("a\\u0085z") << QStringLiteral("a\u0085z");
    }
    void serverBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(QString, readable);
        // All four comparisons start from this local form of the name.
        const QString name = nameFromServer(bytes);
        QCOMPARE(displayName(name), shown);
        QCOMPARE(readableName(name), readable);
        QCOMPARE(nameToServer(name), bytes);
        // What a person types after seeing the name addresses the same bytes.
        QCOMPARE(nameToServer(nameFromTyped(shown)), bytes);
    }

    // Characters that reorder or hide text are shown as escapes; everything else as it is.
    void bidiControls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("right-to-left override") << QStringLiteral("invoice\u202Etxt.exe") << QStringLiteral("invoice\\u202etxt.exe");
        const char32_t controls[] = {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x2066, 0x2067, 0x2068, 0x2069,
                                     0x2028, 0x2029};
        for (char32_t control : controls) {
            const QString hex = QString::number(uint(control), 16).rightJustified(4, QLatin1Char('0'));
            QTest::newRow(qPrintable(hex)) << QStringLiteral("a") + QChar(char16_t(control)) + QStringLiteral("b")
                                           << QStringLiteral("a\\u%1b").arg(hex);
        }
        // The zero-width joiner is not in the list and stays, and a literal backslash followed by
        // x is not altered.
        QTest::newRow("arabic, joiner, backslash") << QStringLiteral("ملف\u200D\\x") << QStringLiteral("ملف\u200D\\x");
    }
    void bidiControls()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(displayName(name), shown);
        // readableName leaves all of these characters as they are.
        QCOMPARE(readableName(name), name);
    }

    void typedPaths_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("bytes");
        // A lowercase \x escape inside a path gives one raw byte, and the slashes around it are
        // kept.
        QTest::newRow("byte in a folder") << QStringLiteral("docs/caf\\xe9/a") << QByteArray("docs/caf\xE9/a");
        QTest::newRow("control") << QStringLiteral("\\x07\\u202E") << QByteArray("\x07\xE2\x80\xAE");
        // Escapes with too few hex digits, a non-hex digit, or a backslash at the end stay as
        // literal text.
        QTest::newRow("not an escape") << QStringLiteral("a\\b\\x4\\u12G4\\x+1\\") << QByteArray("a\\b\\x4\\u12G4\\x+1\\");
    }
    void typedPaths()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, bytes);
        QCOMPARE(nameToServer(nameFromTyped(typed)), bytes);
    }
};

QTEST_GUILESS_MAIN(TestDisplayName)
#include "tst_displayname.moc"
