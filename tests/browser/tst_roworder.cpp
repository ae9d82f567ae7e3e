/*
 * Tests RowOrder, which turns a list of entries into the row indexes to show: sorted by a chosen
 * column and direction with folders ahead of files, narrowed by a name filter, and with hidden
 * entries left out unless asked for. Each test hands entries to setEntries, changes the sort,
 * filter or hidden choice, and reads rows() back as names through shownNames.
 */
#include "browser/RowOrder.h"

#include <QTest>

using namespace tesmor;

namespace {

// A fixed UTC noon, so the dates below differ by whole days whatever the local time zone.
const QDateTime day = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// A folder listing with folders, numbered names, mixed case, a hidden file and one without a date.
QList<RowOrder::Entry> listing()
{
    // Each entry is name, whether it is a folder, size, and modification time; file1.txt has no
    // time, File2.txt and notes.md share a size of 5000, and .profile is hidden, so each name row
    // lists six of the seven.
    return {
        {"file10.txt", false, 300, day.addDays(2)},
        {"File2.txt", false, 5000, day},
        {"docs", true, 0, day.addDays(5)},
        {".profile", false, 20, day.addDays(1)},
        {"file1.txt", false, 40, std::nullopt},
        {"Archive", true, 0, day.addDays(-3)},
        {"notes.md", false, 5000, day.addDays(3)},
    };
}

// rows() gives indexes into the list given to setEntries, so the same list must be passed here.
QStringList shownNames(const RowOrder &order, const QList<RowOrder::Entry> &entries)
{
    QStringList names;
    for (qsizetype index : order.rows())
        names.append(entries[index].name);
    return names;
}

} // namespace

class TestRowOrder : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sortsFoldersFirstThenByTheColumn_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QStringList>("names");
        // Names in natural order and case aside; sizes as numbers (5000 after 300), equal sizes by
        // name; an entry without a date before the dated ones; folders first either way.
        QTest::newRow("name") << int(SortColumn::name) << false
                              << QStringList{"Archive", "docs", "file1.txt", "File2.txt", "file10.txt", "notes.md"};
        // Descending reverses the order within folders and within files, yet folders still come
        // first: docs before Archive.
        QTest::newRow("name, descending") << int(SortColumn::name) << true
                                          << QStringList{"docs", "Archive", "notes.md", "file10.txt", "File2.txt", "file1.txt"};
        // Sizes 40, 300, 5000, 5000: the tie between File2.txt and notes.md falls back to name;
        // the folders, both size 0, go by name.
        QTest::newRow("size") << int(SortColumn::size) << false
                              << QStringList{"Archive", "docs", "file1.txt", "file10.txt", "File2.txt", "notes.md"};
        // The name tie-break is reversed too, so notes.md comes before File2.txt.
        QTest::newRow("size, descending") << int(SortColumn::size) << true
                                          << QStringList{"docs", "Archive", "notes.md", "File2.txt", "file10.txt", "file1.txt"};
        // The undated file1.txt comes first, then File2.txt (day), file10.txt (+2) and notes.md
        // (+3).
        QTest::newRow("modified") << int(SortColumn::modified) << false
                                  << QStringList{"Archive", "docs", "file1.txt", "File2.txt", "file10.txt", "notes.md"};
        QTest::newRow("modified, descending") << int(SortColumn::modified) << true
                                              << QStringList{"docs", "Archive", "notes.md", "file10.txt", "File2.txt", "file1.txt"};
    }
    void sortsFoldersFirstThenByTheColumn()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QFETCH(QStringList, names);
        const QList<RowOrder::Entry> entries = listing();
        RowOrder order;
        order.setEntries(entries);
        order.setSort(SortChoice{SortColumn(column), descending ? Qt::DescendingOrder : Qt::AscendingOrder});
        QCOMPARE(shownNames(order, entries), names);
    }

    // Names equal but for case share their place by name: they stay in listing order whichever
    // way the names go.
    void equalNamesKeepTheListingOrder()
    {
        const QList<RowOrder::Entry> entries{{"b", false, 1, day}, {"A", false, 1, day}, {"a", false, 1, day}, {"B", false, 1, day}};
        RowOrder order;
        order.setEntries(entries);
        // With no setSort the order is by name ascending; A is listed before a, and b before B, so
        // each pair keeps that order.
        QCOMPARE(shownNames(order, entries), (QStringList{"A", "a", "b", "B"}));
        order.setSort(SortChoice{SortColumn::name, Qt::DescendingOrder});
        // Within each pair the listing order stays as it is rather than being reversed.
        QCOMPARE(shownNames(order, entries), (QStringList{"b", "B", "A", "a"}));
        order.setSort(SortChoice{SortColumn::size, Qt::DescendingOrder});
        // All sizes are equal, so the name order decides, descending as well.
        QCOMPARE(shownNames(order, entries), (QStringList{"b", "B", "A", "a"}));
    }

    void filtersAndHidesWithoutLosingTheOrder()
    {
        const QList<RowOrder::Entry> entries = listing();
        RowOrder order;
        order.setEntries(entries);
        order.setSort(SortChoice{SortColumn::size, Qt::DescendingOrder});
        // The filter matches part of the name whatever its case; the three files keep the size
        // order 5000, 300, 40.
        order.setFilter(QStringLiteral("FILE"));
        QCOMPARE(shownNames(order, entries), (QStringList{"File2.txt", "file10.txt", "file1.txt"}));
        order.setFilter(QStringLiteral("FILE1")); // narrows what the last filter left
        QCOMPARE(shownNames(order, entries), (QStringList{"file10.txt", "file1.txt"}));
        order.setFilter(QStringLiteral("i")); // widens again
        // .profile also contains an i but stays out while hidden entries are off.
        QCOMPARE(shownNames(order, entries), (QStringList{"Archive", "File2.txt", "file10.txt", "file1.txt"}));
        order.setShowHidden(true);
        QCOMPARE(shownNames(order, entries), (QStringList{"Archive", "File2.txt", "file10.txt", "file1.txt", ".profile"}));
        // A new listing keeps the sort, the filter and the hidden choice.
        QList<RowOrder::Entry> next = entries;
        // At 1,000,000 bytes it becomes the largest file, first after the folder.
        next.append({"big file", false, 1'000'000, day});
        order.setEntries(next);
        QCOMPARE(shownNames(order, next), (QStringList{"Archive", "big file", "File2.txt", "file10.txt", "file1.txt", ".profile"}));
        order.setShowHidden(false);
        order.setFilter(QString());
        // Eight entries, less the hidden .profile, leave 7.
        QCOMPARE(order.rows().size(), 7);
    }
};

QTEST_GUILESS_MAIN(TestRowOrder)
#include "tst_roworder.moc"
