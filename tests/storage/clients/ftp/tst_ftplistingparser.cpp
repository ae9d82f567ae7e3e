/*
 * Checks the FTP listing parser with table-driven QTest rows. Most cases go through parseListing,
 * which takes a whole text and a folder and gives items with folders first and names in order.
 * Other cases feed bytes in pieces to a ListingReader, or call the single-line MLSD and Unix
 * parsers directly. Dates and permission bits have tables of their own, because describe flattens
 * each item to type, name, path and size only. fixture loads the listings captured from real
 * servers. initTestCase pins the default locale, because the expected order of names depends on
 * collation.
 */
#include "storage/DisplayName.h"
#include "storage/clients/ftp/FtpListingParser.h"

#include <QFile>
#include <QLocale>
#include <QTest>

using namespace tesmor;

namespace {

// One item as "d|name|path|size" (folder) or "f|..." (file): a table row stays readable. Dates
// have a table of their own.
QStringList describe(const QList<RemoteItem> &items)
{
    QStringList rows;
    for (const RemoteItem &item : items) {
        // Only the type, name, path and size go into a row. The modified date and the mode never
        // show here, so a mismatch in them cannot hide inside a listing row.
        rows.append(QStringLiteral("%1|%2|%3|%4")
                        .arg(item.isDir ? QLatin1Char('d') : QLatin1Char('f'))
                        .arg(item.name, item.path)
                        .arg(item.size));
    }
    return rows;
}

// Reads a captured listing from the test data folder. qFatal ends the whole test run if the file
// is missing, not just the one row that needed it.
QString fixture(const char *name)
{
    QFile file(QStringLiteral(TESMOR_TEST_DATA "/ftp/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", name);
    // The text is decoded as UTF-8, so names such as "über" and "Ärger.txt" compare equal to the
    // expected rows.
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Each slot pair is a QTest data function and its test. The _data function adds the columns and
// rows, and the test reads them back with QFETCH or QTEST.
class TestFtpListingParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Folder names sort with the user's collation; pin one so the expected order is fixed.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    // Every row gives the raw listing text, the folder the paths are joined under, and the
    // describe rows in the order the parser must return them.
    void listings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("expected");

        // Real servers, captured from the peers the integration tests use.
        QTest::newRow("vsftpd LIST") << fixture("vsftpd-list.txt") << QStringLiteral("/")
                                     << QStringList{
                                            QStringLiteral("d|Archive 2024|/Archive 2024|4096"),
                                            QStringLiteral("d|photos|/photos|4096"),
                                            QStringLiteral("d|über|/über|4096"),
                                            QStringLiteral("f|a b.txt|/a b.txt|1024"),
                                            QStringLiteral("f|Ärger.txt|/Ärger.txt|5"),
                                            QStringLiteral("f|empty|/empty|0"),
                                            QStringLiteral("f|link -> a b.txt|/link -> a b.txt|7"),
                                            QStringLiteral("f|odd;name.txt|/odd;name.txt|5"),
                                            QStringLiteral("f|x.txt|/x.txt|3"),
                                        };
        // These are the items that the pyftpdlib MLSD and LIST captures share. The two captures
        // differ only in the link entry, which MLSD shows as "link" with 1024 bytes and LIST shows
        // as "link -> a b.txt" with 7 bytes.
        const QStringList pyftpdlibItems{
            QStringLiteral("d|Archive 2024|/pub/Archive 2024|4096"),
            QStringLiteral("d|photos|/pub/photos|4096"),
            QStringLiteral("d|über|/pub/über|4096"),
            QStringLiteral("f|.hidden|/pub/.hidden|2"),
            QStringLiteral("f|a b.txt|/pub/a b.txt|1024"),
            QStringLiteral("f|a.txt|/pub/a.txt|6"),
            QStringLiteral("f|Ärger.txt|/pub/Ärger.txt|5"),
            QStringLiteral("f|empty|/pub/empty|0"),
        };
        // The appended rows belong at the end, because "link" and "odd;name.txt" sort after
        // "empty" among the files. Appending keeps the expected order right without sorting it
        // again.
        QStringList mlsdItems = pyftpdlibItems;
        mlsdItems << QStringLiteral("f|link|/pub/link|1024") << QStringLiteral("f|odd;name.txt|/pub/odd;name.txt|5");
        QStringList listItems = pyftpdlibItems;
        listItems << QStringLiteral("f|link -> a b.txt|/pub/link -> a b.txt|7")
                  << QStringLiteral("f|odd;name.txt|/pub/odd;name.txt|5");
        QTest::newRow("pyftpdlib MLSD") << fixture("pyftpdlib-mlsd.txt") << QStringLiteral("/pub") << mlsdItems;
        QTest::newRow("pyftpdlib LIST") << fixture("pyftpdlib-list.txt") << QStringLiteral("/pub") << listItems;

        // The same listing with every kind of line end reads alike.
        const QString mlsd = fixture("pyftpdlib-mlsd.txt");
        // The lf text turns CR LF into LF. The cr text is built from lf, so every line end in it
        // is a single CR.
        QString lf = mlsd;
        lf.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        QString cr = lf;
        cr.replace(QLatin1Char('\n'), QLatin1Char('\r'));
        QString mixed = lf;
        // Each LF becomes two line-end characters in a row, U+2028 and then a form feed. The
        // parser must not read an item out of the empty stretch between the two.
        mixed.replace(QLatin1String("\n"), QStringLiteral("\u2028\f"));
        QTest::newRow("LF line ends") << lf << QStringLiteral("/pub") << mlsdItems;
        QTest::newRow("CR line ends") << cr << QStringLiteral("/pub") << mlsdItems;
        QTest::newRow("line separators") << mixed << QStringLiteral("/pub") << mlsdItems;

        // The modify fact does not reach describe, and a folder without a size fact gets size 0.
        QTest::newRow("MLSD folder")
            << QStringLiteral("type=dir;modify=20240101120000; photos") << QStringLiteral("/pub")
            << QStringList{QStringLiteral("d|photos|/pub/photos|0")};
        // Only the text after the facts is the name, so the space inside "a b.txt" stays in it.
        QTest::newRow("MLSD name with spaces")
            << QStringLiteral("type=file;size=1024; a b.txt") << QStringLiteral("/")
            << QStringList{QStringLiteral("f|a b.txt|/a b.txt|1024")};
        // A name that follows the last ";" with no space in between is still read. The second line
        // has no name at all and yields no item.
        QTest::newRow("MLSD without space before the name")
            << QStringLiteral("type=file;size=10;notes.txt\r\ntype=file;size=3;") << QStringLiteral("/")
            << QStringList{QStringLiteral("f|notes.txt|/notes.txt|10")};
        // The cdir and pdir entries are dropped, and so are the "." and ".." folders. Only "kept"
        // remains, with size 0 because it has no size fact.
        QTest::newRow("MLSD cdir, pdir, dot entries")
            << QStringLiteral("type=cdir; /pub\ntype=pdir; /\ntype=dir; .\ntype=dir; ..\ntype=file; kept")
            << QStringLiteral("/pub") << QStringList{QStringLiteral("f|kept|/pub/kept|0")};
        // Fact names match in any case, so "Type" and "SIZE" still count. Type values must match
        // exactly: "Dir" is not "dir", so "two" becomes a file.
        QTest::newRow("MLSD fact names any case, type values exact")
            << QStringLiteral("Type=dir;SIZE=5; one\ntype=Dir;Size=7; two") << QStringLiteral("/")
            << QStringList{QStringLiteral("d|one|/one|5"), QStringLiteral("f|two|/two|7")};
        // An empty value ("perm=") and an empty name ("=x") are skipped. A size that is not a
        // number gives 0, and "+12" reads as 12. Of two size facts the first counts, so "repeated"
        // gets 1. A value that holds "=" does not spoil the line.
        QTest::newRow("MLSD odd facts")
            << QStringLiteral("perm=;=x;type=file;size=abc; badsize\nnote=a=b;size=+12; signed\n"
                              "size=1;size=2; repeated")
            << QStringLiteral("/")
            << QStringList{QStringLiteral("f|badsize|/badsize|0"), QStringLiteral("f|repeated|/repeated|1"),
                           QStringLiteral("f|signed|/signed|12")};
        // The name keeps its backslash, but the path treats it as a separator: folder "/x//" plus
        // "a\b" gives "/x/a/b".
        QTest::newRow("MLSD name keeps backslash as separator")
            << QStringLiteral("type=file;size=1; a\\b") << QStringLiteral("/x//")
            << QStringList{QStringLiteral("f|a\\b|/x/a/b|1")};

        // A run of spaces inside a Unix name folds to one space, so "my  folder" becomes "my
        // folder".
        QTest::newRow("Unix name spaces fold")
            << QStringLiteral("drwxr-xr-x 2 user group 4096 Jan 1 12:00 my  folder") << QStringLiteral("/")
            << QStringList{QStringLiteral("d|my folder|/my folder|4096")};
        // The "total" line, empty and blank lines, and the "." and ".." folders all give nothing.
        // "f.txt" has only eight fields and is dropped. "nosize" has a size that is not a number
        // and is kept with size 0.
        QTest::newRow("Unix total, dots, short and blank lines")
            << QStringLiteral("total 12\n\n   \ndrwxr-xr-x 2 u g 4096 Jan 1 12:00 .\n"
                              "drwxr-xr-x 2 u g 4096 Jan 1 12:00 ..\n-rw-r--r-- 1 u g 12 Jan 1 f.txt\n"
                              "-rw-r--r-- 1 u g big Jan 1 2023 nosize")
            << QStringLiteral("/")
            << QStringList{QStringLiteral("f|nosize|/nosize|0")};
        // A ";" in a Unix name does not make the line an MLSD one: there are no facts in it.
        QTest::newRow("Unix name with semicolon")
            << QStringLiteral("-rw-r--r-- 1 u g 5 Jan 1 12:00 a;b=c d;e.txt") << QStringLiteral("/")
            << QStringList{QStringLiteral("f|a;b=c d;e.txt|/a;b=c d;e.txt|5")};

        // The input order is b(dir), c, A(dir), B, b(2). Folders go first: A, then b. The files
        // compare without case, so B and b are equal and keep their input order, which puts B
        // before b; c comes last.
        QTest::newRow("folders first, then names ignoring case, stable")
            << QStringLiteral("type=dir; b\ntype=file; c\ntype=dir; A\ntype=file; B\ntype=file;size=2; b")
            << QStringLiteral("/")
            << QStringList{QStringLiteral("d|A|/A|0"), QStringLiteral("d|b|/b|0"), QStringLiteral("f|B|/B|0"),
                           QStringLiteral("f|b|/b|2"), QStringLiteral("f|c|/c|0")};
        // Each line is read on its own terms, so one listing can hold both forms. The CR LF at the
        // end adds no item.
        QTest::newRow("MLSD and Unix lines mixed")
            << QStringLiteral("type=file;size=1; m.txt\r\n-rw-r--r-- 1 u g 2 Jan 1 12:00 u.txt\r\n")
            << QStringLiteral("/")
            << QStringList{QStringLiteral("f|m.txt|/m.txt|1"), QStringLiteral("f|u.txt|/u.txt|2")};
        // A null text yields no items at all.
        QTest::newRow("empty listing") << QString() << QStringLiteral("/") << QStringList{};
        // Paths join the folder as the server path gave it; names with a separator are normalised.
        const std::pair<const char *, const char *> folders[] = {{"/x//", "/x/"}, {"x", "x/"}, {"", "/"}};
        for (const auto &[folder, prefix] : folders) {
            // Every folder row mixes an MLSD line, a Unix line and a name with a backslash. The
            // prefix must come out the same for all three.
            QTest::addRow("folder \"%s\"", folder)
                << QStringLiteral("type=file;size=1; a\n-rw-r--r-- 1 u g 2 Jan 1 12:00 b\ntype=file;size=3; c\\d")
                << QString::fromLatin1(folder)
                << QStringList{QStringLiteral("f|a|%1a|1").arg(QLatin1String(prefix)),
                               QStringLiteral("f|b|%1b|2").arg(QLatin1String(prefix)),
                               QStringLiteral("f|c\\d|%1c/d|3").arg(QLatin1String(prefix))};
        }
    }

    void listings()
    {
        QFETCH(QString, text);
        QFETCH(QString, folder);
        QFETCH(QStringList, expected);
        // QCOMPARE on the string lists shows which rows differ when the check fails.
        QCOMPARE(describe(ftp::parseListing(text, folder)), expected);
    }

    // A listing's bytes arrive in pieces cut anywhere, inside line ends of two and three bytes
    // too: every way of cutting gives the items of the listing read whole.
    void listingInPieces_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");

        // Builds an expected row from the raw name bytes with nameFromServer. The reader's names
        // must match that conversion exactly, including bytes that are not valid UTF-8.
        const auto file = [](const QByteArray &name, int size) {
            return QStringLiteral("f|%1|/%1|%2").arg(nameFromServer(name)).arg(size);
        };
        // There are seven items, each ended by a different line-end sequence, and the last one is
        // ended only by the end of the input. Every way of cutting the bytes must give the same
        // seven.
        QTest::newRow("every line end")
            << QByteArray("type=file;size=1; a\r\ntype=file;size=2; b\xC2\x85type=file;size=3; c\xE2\x80\xA8"
                          "type=file;size=4; d\xE2\x80\xA9-rw-r--r-- 1 u g 5 Jan 1 12:00 e\x0B\x0C"
                          "type=file;size=6; f\rtype=file;size=7; g")
            << QStringList{file("a", 1), file("b", 2), file("c", 3), file("d", 4), file("e", 5), file("f", 6), file("g", 7)};
        // Bytes that begin a line end without finishing one stay in the name, at the end too.
        QTest::newRow("line ends begun, not finished")
            << QByteArray("type=file;size=1; a\xC2\xA0" "b\ntype=file;size=2; c\xE2\x80x\n"
                          "type=file;size=3; d\xE2\x81\xA8\ntype=file;size=4; e\xC2\ntype=file;size=5; f\xE2\x80")
            << QStringList{file("a\xC2\xA0" "b", 1), file("c\xE2\x80x", 2), file("d\xE2\x81\xA8", 3), file("e\xC2", 4),
                           file("f\xE2\x80", 5)};
        // The middle line holds only stray bytes: it is neither an MLSD line nor a Unix line, so
        // it gives no item.
        QTest::newRow("bytes that are not UTF-8")
            << QByteArray("type=file;size=1; caf\xE9\n\xFF\xC2\xE2\n-rw-r--r-- 1 u g 2 Jan 1 12:00 z\xE2\x80\xE2\x80\xA8")
            << QStringList{file("caf\xE9", 1), file("z\xE2\x80", 2)};
    }

    void listingInPieces()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        // Pieces of 1, 2, 3 and 5 bytes cut inside the multi-byte line ends at many different
        // points. The last size hands over the whole buffer in one call.
        for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(5), bytes.size()}) {
            // Each piece size gets a fresh reader, so nothing left over from one run can leak into
            // the next.
            ftp::ListingReader reader(QStringLiteral("/"));
            for (qsizetype at = 0; at < bytes.size(); at += piece)
                reader.add(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
            // finish returns the items, including a last line that has no line end, such as "g" in
            // the first row.
            QCOMPARE(describe(reader.finish()), expected);
        }
    }

    void dates_data()
    {
        QTest::addColumn<QString>("line");
        // An MLSD modify value is read as UTC: "20261212153656" gives 2026-12-12T15:36:56Z.
        QTest::addColumn<QString>("expected"); // ISO 8601 in UTC; empty: no date

        QTest::newRow("MLSD modify") << QStringLiteral("modify=20261212153656;type=file; a") << QStringLiteral("2026-12-12T15:36:56Z");
        QTest::newRow("MLSD modify of a folder") << QStringLiteral("type=dir;modify=20240101120000; photos")
                                                 << QStringLiteral("2024-01-01T12:00:00Z");
        // The fraction after the seconds is dropped. 29 February 2024 exists, so that date is
        // kept.
        QTest::newRow("MLSD modify with fraction") << QStringLiteral("modify=20240229235959.123;type=file; a")
                                                   << QStringLiteral("2024-02-29T23:59:59Z");
        QTest::newRow("MLSD modify any case") << QStringLiteral("Modify=20240101000000;type=file; a") << QStringLiteral("2024-01-01T00:00:00Z");
        // Month 13 is not a date, so the item has no modified value.
        QTest::newRow("MLSD modify not a date") << QStringLiteral("modify=20241301000000;type=file; a") << QString();
        QTest::newRow("MLSD modify short") << QStringLiteral("modify=2024010100;type=file; a") << QString();
        QTest::newRow("MLSD modify signed") << QStringLiteral("modify=+2024010100000;type=file; a") << QString();
        QTest::newRow("MLSD without modify") << QStringLiteral("type=file;size=1; a") << QString();
        // "now" is 2026-12-13 14:32 UTC: a date without a year is in the past half year.
        QTest::newRow("Unix time, this year") << QStringLiteral("-rw-r--r-- 1 u g 5 Dec 12 15:36 a")
                                              << QStringLiteral("2026-12-12T15:36:00Z");
        // Dec 14 09:00 is less than a day after "now", yet it still counts as this year, 2026.
        QTest::newRow("Unix time, tomorrow still this year") << QStringLiteral("-rw-r--r-- 1 u g 5 Dec 14 09:00 a")
                                                             << QStringLiteral("2026-12-14T09:00:00Z");
        // Dec 20 is a week after "now", so it is taken as the previous year, 2025.
        QTest::newRow("Unix time, last year") << QStringLiteral("-rw-r--r-- 1 u g 5 Dec 20 08:05 a")
                                              << QStringLiteral("2025-12-20T08:05:00Z");
        // A Unix line with a year and no time gives midnight UTC. The month matches in lower case
        // too.
        QTest::newRow("Unix year") << QStringLiteral("drwxr-xr-x 2 u g 4096 jun 3 2019 a") << QStringLiteral("2019-06-03T00:00:00Z");
        // 2023 has no 29 February, so there is no date. The item itself is still listed.
        QTest::newRow("Unix 29 Feb of a year without one") << QStringLiteral("-rw-r--r-- 1 u g 5 Feb 29 2023 a") << QString();
        QTest::newRow("Unix unknown month") << QStringLiteral("-rw-r--r-- 1 u g 5 Foo 1 12:00 a") << QString();
        QTest::newRow("Unix bad time") << QStringLiteral("-rw-r--r-- 1 u g 5 Jan 1 1x:00 a") << QString();
    }

    void dates()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        // A fixed "now" is passed in, so the year guessed for Unix dates does not depend on the
        // clock of the machine running the test.
        const QDateTime now(QDate(2026, 12, 13), QTime(14, 32), Qt::UTC);
        const QList<RemoteItem> items = ftp::parseListing(line, QStringLiteral("/"), now);
        // Every row must still give exactly one item, so a date that cannot be read never drops
        // the entry.
        QCOMPARE(items.size(), 1);
        // modified is optional. When it is set, it prints in ISO form with a trailing Z because it
        // is UTC.
        QCOMPARE(items.first().modified ? items.first().modified->toString(Qt::ISODate) : QString(), expected);
    }

    void permissions_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // -1: none

        // unix.mode is read as octal digits.
        QTest::newRow("MLSD unix.mode") << QStringLiteral("type=file;unix.mode=0644; a") << 0644;
        // Three digits without a leading 0 are still read as octal, and the fact name matches in
        // any case.
        QTest::newRow("MLSD unix.mode short, any case") << QStringLiteral("type=file;UNIX.mode=755; a") << 0755;
        // The set-id digit in front is kept: 4750 stays 04750.
        QTest::newRow("MLSD unix.mode set-id bits") << QStringLiteral("type=file;unix.mode=4750; a") << 04750;
        // 8 and 9 are not octal digits, so the item has no mode (-1).
        QTest::newRow("MLSD unix.mode not octal") << QStringLiteral("type=file;unix.mode=0689; a") << -1;
        QTest::newRow("MLSD without unix.mode") << QStringLiteral("type=file;perm=r; a") << -1;
        // rw- r-- r-- adds up to 6, 4 and 4, which gives 0644.
        QTest::newRow("Unix file") << QStringLiteral("-rw-r--r-- 1 u g 5 Jan 1 2023 a") << 0644;
        QTest::newRow("Unix folder") << QStringLiteral("drwxr-x--- 2 u g 4096 Jan 1 2023 a") << 0750;
        // The owner has rws: r, w and x make 7, and the s adds setuid. The group has r-S: only r
        // makes 4, and the S adds setgid. Others have r-t: r and x make 5, and the t adds sticky.
        // The special bits add up to 4+2+1=7, so the result is 07745.
        QTest::newRow("Unix setuid, setgid, sticky") << QStringLiteral("-rwsr-Sr-t 1 u g 5 Jan 1 2023 a") << 07745;
        // Others have rwT: r and w make 6, and T is sticky without x. The three groups give 776,
        // and sticky puts 1 in front: 01776.
        QTest::newRow("Unix sticky without execute") << QStringLiteral("drwxrwxrwT 2 u g 5 Jan 1 2023 a") << 01776;
        // A "+" after the ten mode characters is ignored.
        QTest::newRow("Unix ACL mark after the bits") << QStringLiteral("-rw-r--r--+ 1 u g 5 Jan 1 2023 a") << 0644;
        // Two extra mode letters make the mode unreadable (-1), but the item is still listed.
        QTest::newRow("Unix bits too long") << QStringLiteral("-rw-r--r--xx 1 u g 5 Jan 1 2023 a") << -1;
        // "q" is not a permission letter.
        QTest::newRow("Unix odd letters") << QStringLiteral("-rwqr--r-- 1 u g 5 Jan 1 2023 a") << -1;
    }

    void permissions()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        // The default "now" is used, since these rows check only the mode.
        const QList<RemoteItem> items = ftp::parseListing(line, QStringLiteral("/"));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().mode, expected);
        // The mode, turned into text by permissionText and read back by permissionBits, must give
        // the same number, set-id and sticky bits included.
        if (expected >= 0) // the column shows the bits as the listing wrote them
            QCOMPARE(permissionBits(permissionText(expected)), expected);
    }

    void singleLines_data()
    {
        QTest::addColumn<QString>("line");
        // The mlsd column chooses parseMlsdLine or parseUnixLine. An empty expected string means
        // the parser must return no item.
        QTest::addColumn<bool>("mlsd");
        QTest::addColumn<QString>("expected"); // empty: nothing

        QTest::newRow("MLSD line") << QStringLiteral("type=file;size=3; x") << true << QStringLiteral("f|x|/d/x|3");
        // An MLSD line whose name is empty yields no item.
        QTest::newRow("MLSD empty name") << QStringLiteral("type=file;size=3;") << true << QString();
        // Without a ";" the line has no facts, so it is not an MLSD line.
        QTest::newRow("MLSD needs a semicolon") << QStringLiteral("type=file x") << true << QString();
        // A link line becomes a file, and its name keeps the " -> target" part.
        QTest::newRow("Unix symbolic link is a file")
            << QStringLiteral("lrwxrwxrwx 1 u g 7 Jan 1 12:00 link -> target") << false
            << QStringLiteral("f|link -> target|/d/link -> target|7");
        // With no time or year field the line has only eight fields and is refused.
        QTest::newRow("Unix eight fields") << QStringLiteral("-rw-r--r-- 1 u g 7 Jan 1 name") << false << QString();
        QTest::newRow("Unix parent") << QStringLiteral("drwxr-xr-x 1 u g 7 Jan 1 12:00 ..") << false << QString();
        // A name's bytes that are not UTF-8 stay in it (as nameFromServer keeps them).
        const QString kept = nameFromServer("caf\xE9 x");
        QTest::newRow("Unix, bytes kept") << QStringLiteral("-rw-r--r-- 1 u g 7 Jan 1 12:00 ") + kept << false
                                          << QStringLiteral("f|%1|/d/%1|7").arg(kept);
        QTest::newRow("MLSD, bytes kept") << QStringLiteral("type=file;size=3; ") + kept << true
                                          << QStringLiteral("f|%1|/d/%1|3").arg(kept);
    }

    void singleLines()
    {
        QFETCH(QString, line);
        QFETCH(bool, mlsd);
        QFETCH(QString, expected);
        // Both parsers return an optional item, with paths joined under "/d".
        const auto item = mlsd ? ftp::parseMlsdLine(line, QStringLiteral("/d"))
                               : ftp::parseUnixLine(line, QStringLiteral("/d"));
        // describe takes a list, so the single item is wrapped in one.
        QCOMPARE(item ? describe({*item}).constFirst() : QString(), expected);
    }
};

// QTEST_GUILESS_MAIN runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestFtpListingParser)
#include "tst_ftplistingparser.moc"
