/*
 * Exercises OverlayViewModel against a HistoryStore held by UnlockedHistory. Each slot builds a
 * fresh history, wraps its store in a model, and drives the model through calls such as setQuery,
 * move, setSelectedIndex, opened and closed. It then checks the filtered rows, the selection, the
 * preview and the signals emitted. Work the model finishes later, such as thumbnails, preview
 * decoding and long searches, is awaited with QTRY macros and counted with QSignalSpy. The _data
 * slots feed rows to the same-named test through QFETCH.
 */
#include "display/ByteCount.h"
#include "overlay/OverlayViewModel.h"
#include "UnlockedHistory.h"

#include <QLocale>
#include <QSignalSpy>
#include <QTest>

using namespace tesmor;

namespace {

// Turns rows into one string each, in their given order: the clip text for text rows, otherwise
// the display title, so whole lists can be compared as QStringLists.
QStringList texts(const QList<HistoryItem> &items)
{
    QStringList result;
    for (const HistoryItem &item : items)
        result << (item.text ? item.textString() : item.displayTitle());
    return result;
}

} // namespace

class TestOverlayViewModel : public QObject {
    Q_OBJECT

private Q_SLOTS:

    // Image rows get a small picture, decoded off the UI thread once; an undecodable one none.
    void thumbnailsAreDecodedInTheBackground()
    {
        // history.item(0) is the most recently added record, so text, broken and green land at
        // indexes 0, 1 and 2.
        UnlockedHistory history;
        history.addImage(UnlockedHistory::png(300, 150, Qt::green), 300, 150);
        history.addImage("not a picture", 5, 5);
        history.addTexts({"text"});
        OverlayViewModel model(*history.store);
        QSignalSpy ready(&model, &OverlayViewModel::thumbnailsChanged);
        const HistoryItem text = history.item(0);
        const HistoryItem broken = history.item(1);
        const HistoryItem green = history.item(2);
        // The first calls return null images and only start the decoding; the text row never gets
        // a thumbnail.
        QVERIFY(model.thumbnailOf(text).isNull());
        QVERIFY(model.thumbnailOf(green).isNull()); // asked for here, not decoded here
        QVERIFY(model.thumbnailOf(broken).isNull());
        // Two signals are expected for the two image rows; the undecodable one counts too, even
        // though it yields no picture.
        QTRY_COMPARE(ready.size(), 2);
        const QImage thumbnail = model.thumbnailOf(green);
        // The 300×150 picture is scaled to thumbnailSide wide and keeps its 2:1 ratio, so its
        // height is half the side.
        QCOMPARE(thumbnail.size(), QSize(OverlayViewModel::thumbnailSide, OverlayViewModel::thumbnailSide / 2));
        QCOMPARE(thumbnail.pixelColor(10, 10), QColor(Qt::green));
        QVERIFY(model.thumbnailOf(broken).isNull());
        // Processing events after the reads would let any repeated decode report itself; the
        // unchanged count shows the results, failures included, are cached.
        QCoreApplication::processEvents();
        QCOMPARE(ready.size(), 2); // neither is decoded again
    }

    // An image clip is found by its source application and by its size as the row shows it.
    void imagesMatchTheirAppAndSize_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("found");
        // The lowercase query matches the source app's display name "Screenshot", so matching
        // ignores case.
        QTest::newRow("application") << QStringLiteral("screenshot") << true;
        QTest::newRow("dimensions") << QStringLiteral("4\u00d73") << true;
        // The size the row shows is formatByteCount of the encoded PNG's byte count, built from
        // the same bytes as the stored image.
        QTest::newRow("size text") << QStringLiteral("%1").arg(formatByteCount(UnlockedHistory::png(4, 3, Qt::red).size())) << true;
        QTest::newRow("something else") << QStringLiteral("editor") << false;
    }

    void imagesMatchTheirAppAndSize()
    {
        QFETCH(QString, query);
        QFETCH(bool, found);
        UnlockedHistory history;
        const QByteArray png = UnlockedHistory::png(4, 3, Qt::red);
        // The store is fed directly here so the record carries a SourceApp and its content hash,
        // which UnlockedHistory::addImage does not pass.
        history.store->addImage(png, 4, 3, SourceApp{QStringLiteral("org.gnome.Screenshot.desktop"), QStringLiteral("Screenshot")}, contentHash(png));
        OverlayViewModel model(*history.store);
        model.setQuery(query);
        QCOMPARE(model.filtered().size(), found ? 1 : 0);
    }

    // Ctrl+P's operation: the selected record is pinned or unpinned, and stays selected as it moves.
    void pinningKeepsTheSelection()
    {
        UnlockedHistory history;
        history.addTexts({"oldest", "middle", "newest"});
        OverlayViewModel model(*history.store);
        model.opened();
        // The model only asks for pinning; this connection makes the store carry it out, so the
        // list actually reorders.
        QObject::connect(&model, &OverlayViewModel::pinRequested, history.store.get(), &HistoryStore::setPinned);
        // Rows are newest first (newest, middle, oldest), so index 2 is "oldest"; once pinned it
        // moves to the top and the selection follows it to 0.
        model.setSelectedIndex(2);
        model.togglePinSelection();
        QCOMPARE(texts(model.filtered()), (QStringList{"oldest", "newest", "middle"}));
        QCOMPARE(model.selectedIndex(), 0);
        QVERIFY(history.item(0).pinned);
        const QUuid oldest = history.item(0).id;
        // The three clips may share a timestamp, so the check finds the unpinned record by id
        // rather than by an expected index.
        model.togglePinSelection(); // back by its time, which may tie with the others'
        QCOMPARE(history.store->pinnedCount(), 0);
        QCOMPARE(model.filtered().at(model.selectedIndex()).id, oldest);
    }
    void moveWrapsAround_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("expected");
        // Moving wraps modulo the row count: from 2 with step 1 in 3 rows gives 0, and from 0 with
        // step -1 gives 2.
        QTest::newRow("down from the last") << 3 << 2 << 1 << 0;
        QTest::newRow("up from the first") << 3 << 0 << -1 << 2;
        QTest::newRow("down in the middle") << 3 << 1 << 1 << 2;
        // With no rows there is nothing to wrap over, and the selection stays 0.
        QTest::newRow("no rows") << 0 << 0 << 1 << 0;
    }

    void moveWrapsAround()
    {
        QFETCH(int, rows);
        QFETCH(int, from);
        QFETCH(int, step);
        QFETCH(int, expected);
        UnlockedHistory history;
        for (int i = 0; i < rows; ++i)
            history.addTexts({QStringLiteral("clip %1").arg(i)});
        OverlayViewModel model(*history.store);
        model.setSelectedIndex(from);
        model.move(step);
        QCOMPARE(model.selectedIndex(), expected);
    }

    void pasteIndexInAndOutOfRange_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<int>("selected");
        // Rows read c1 to c5, newest first, so index 2 is c3; a valid index both selects it and
        // emits its item.
        QTest::newRow("third row") << 2 << QStringLiteral("c3") << 2;
        // An out-of-range index, past the end or negative, emits nothing and leaves the earlier
        // selection 1.
        QTest::newRow("beyond five rows") << 9 << QString() << 1;
        QTest::newRow("negative") << -1 << QString() << 1;
    }

    void pasteIndexInAndOutOfRange()
    {
        QFETCH(int, index);
        QFETCH(QString, pasted);
        QFETCH(int, selected);
        UnlockedHistory history;
        history.addTexts({"c5", "c4", "c3", "c2", "c1"});
        OverlayViewModel model(*history.store);
        model.setSelectedIndex(1);
        QSignalSpy pastes(&model, &OverlayViewModel::pasteRequested);
        model.pasteIndex(index);
        QCOMPARE(pastes.size(), pasted.isEmpty() ? 0 : 1);
        if (!pasted.isEmpty())
            QCOMPARE(pastes.first().first().value<HistoryItem>().text, pasted);
        QCOMPARE(model.selectedIndex(), selected);
    }

    void pasteAndDeleteTakeTheSelectedRow()
    {
        UnlockedHistory history;
        history.addTexts({"older", "newer"});
        OverlayViewModel model(*history.store);
        QSignalSpy pastes(&model, &OverlayViewModel::pasteRequested);
        QSignalSpy deletions(&model, &OverlayViewModel::deleteRequested);
        // From row 0, one step down selects "older", the second row.
        model.move(1);
        model.pasteSelection();
        // The delete request is only a signal with no handler here, so the row is still there and
        // both requests name "older".
        model.deleteSelection();
        QCOMPARE(pastes.size(), 1);
        QCOMPARE(pastes.first().first().value<HistoryItem>().text, QStringLiteral("older"));
        QCOMPARE(deletions.size(), 1);
        QCOMPARE(deletions.first().first().value<HistoryItem>().text, QStringLiteral("older"));

        // A selection outside the list asks for nothing.
        model.setSelectedIndex(5);
        model.pasteSelection();
        model.deleteSelection();
        QCOMPARE(pastes.size(), 1);
        QCOMPARE(deletions.size(), 1);
    }

    void typingFiltersAndResetsTheSelection()
    {
        UnlockedHistory history;
        history.addTexts({"apple pie", "banana split", "cherry tart"});
        history.addImage(UnlockedHistory::png(4, 3, Qt::red), 4, 3);
        OverlayViewModel model(*history.store);
        QCOMPARE(texts(model.filtered()).size(), 4);
        // The image, newest, is row 0, so index 3 is "apple pie", a text row with no picture.
        model.setSelectedIndex(3);
        QVERIFY(model.previewImage().isNull());

        QSignalSpy filteredChanges(&model, &OverlayViewModel::filteredChanged);
        // A new query publishes the filtered list once and resets the selection to the first row;
        // only "banana split" contains "an".
        model.setQuery(QStringLiteral("an"));
        QCOMPARE(filteredChanges.size(), 1);
        QCOMPARE(texts(model.filtered()), QStringList{"banana split"});
        QCOMPARE(model.selectedIndex(), 0);

        // The new first row is the image: its picture shows, once decoded off the UI thread.
        model.setQuery(QStringLiteral("image"));
        QCOMPARE(model.filtered().size(), 1);
        // The preview is set only after decoding finishes, so it is polled until the 4×3 picture
        // appears.
        QTRY_COMPARE(model.previewImage().size(), QSize(4, 3));

        // An empty query lists every record again.
        model.setQuery(QString());
        QCOMPARE(model.filtered().size(), 4);
    }

    void previewFollowsTheSelection()
    {
        UnlockedHistory history;
        history.addTexts({"text"});
        history.addImage(UnlockedHistory::png(2, 2, Qt::blue), 2, 2);
        history.addImage("not a picture", 5, 5);
        OverlayViewModel model(*history.store);
        QSignalSpy previews(&model, &OverlayViewModel::previewImageChanged);

        // Row 0 is the newest record, the undecodable bytes, so nothing shows from the start.
        QVERIFY(model.previewImage().isNull()); // undecodable bytes: no picture
        model.move(1);
        QTRY_COMPARE(model.previewImage().pixelColor(0, 0), QColor(Qt::blue));
        model.move(1);
        QVERIFY(model.previewImage().isNull()); // a text row clears the picture
        // Two preview changes so far: the blue picture shown, then cleared for the text row.
        QCOMPARE(previews.size(), 2);
        // From the last row a step wraps back to the undecodable image.
        model.move(1);
        QVERIFY(model.previewImage().isNull());
        // The blue picture is read straight away, with no QTRY, which shows it came from the
        // cache.
        model.move(1); // decoded once: shown at once from the cache
        QCOMPARE(model.previewImage().pixelColor(0, 0), QColor(Qt::blue));
    }

    void deletionClampsTheSelection()
    {
        UnlockedHistory history;
        history.addTexts({"first", "second", "third"});
        OverlayViewModel model(*history.store);
        // opened() comes first, and the model then follows the store's removals as they happen.
        model.opened();
        model.setSelectedIndex(2);
        // Removing the selected last row clamps the selection to the new last index, 1.
        history.store->remove(history.item(2));
        QCOMPARE(model.filtered().size(), 2);
        QCOMPARE(model.selectedIndex(), 1);

        model.setQuery(QStringLiteral("second"));
        // With the filter showing only "second", removing it leaves an empty list with the
        // selection at 0 and no preview.
        history.store->remove(history.item(1)); // the only row shown
        QVERIFY(model.filtered().isEmpty());
        QCOMPARE(model.selectedIndex(), 0);
        QVERIFY(model.previewImage().isNull());
    }

    void newClipsShowWhileOpen()
    {
        UnlockedHistory history;
        history.addTexts({"alpha"});
        OverlayViewModel model(*history.store);
        model.setQuery(QStringLiteral("al"));
        // A clip added after the query is set is filtered in at once, placed before older matches.
        history.addTexts({"also"});
        QCOMPARE(texts(model.filtered()), (QStringList{"also", "alpha"}));
    }

    // Large new records are prepared for searching on a worker, and a long search runs in slices
    // between turns of the event loop; the answer is the same and arrives without being asked for.
    void largeHistoryIsFilteredInTheBackground()
    {
        UnlockedHistory history;
        // Each filler text is 360,000 characters, long enough for the model to prepare it on a
        // worker and search in slices.
        const QString filler = QStringLiteral("lorem ipsum ").repeated(30'000);
        history.addTexts({filler + QStringLiteral("needle"), filler, QStringLiteral("small needle")});
        OverlayViewModel model(*history.store);
        QSignalSpy filteredChanges(&model, &OverlayViewModel::filteredChanged);
        model.setQuery(QStringLiteral("needle"));
        // The answer arrives later, so it is polled for up to 30 seconds; newest comes first, so
        // the small clip leads.
        QTRY_COMPARE_WITH_TIMEOUT(model.filtered().size(), 2, 30'000);
        QCOMPARE(model.filtered().at(0).text, QStringLiteral("small needle"));
        QCOMPARE(model.filtered().at(1).text, filler + QStringLiteral("needle"));
        // Exactly one filteredChanged shows that partial results from the slices were never
        // published.
        QCOMPARE(filteredChanges.size(), 1); // no half answer was published
    }

    // Search texts are dropped when the overlay closes, even while they are being prepared, and
    // made again on the next opening, for records added meanwhile too.
    void closingDropsSearchTextsAndReopeningSearches()
    {
        UnlockedHistory history;
        const QString filler = QStringLiteral("lorem ipsum ").repeated(30'000);
        history.addTexts({filler + QStringLiteral("needle")});
        OverlayViewModel model(*history.store);
        model.opened();
        model.setQuery(QStringLiteral("needle"));
        // Closing clears the query and shows the whole history, even while the long text is still
        // being prepared.
        model.closed();
        QCOMPARE(model.query(), QString());
        QCOMPARE(model.filtered().size(), 1); // the whole history again
        history.addTexts({QStringLiteral("needle in a small clip"), filler});
        model.opened();
        // Reopening prepares search texts again, including the two records added while closed.
        model.setQuery(QStringLiteral("needle"));
        QTRY_COMPARE_WITH_TIMEOUT(model.filtered().size(), 2, 30'000);
        QCOMPARE(model.filtered().at(0).text, QStringLiteral("needle in a small clip"));
        QCOMPARE(model.filtered().at(1).text, filler + QStringLiteral("needle"));
    }

    // While the overlay is closed, a change of the history costs no filtering and no preview: the
    // first change only lets go of the rows it listed (the history may have dropped their texts),
    // later ones not even that. Shown, it lists the history as it is then.
    void closedOverlayCatchesUpWhenShown_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("new clips") << QStringLiteral("add");
        QTest::newRow("deletions") << QStringLiteral("remove");
        QTest::newRow("pinning") << QStringLiteral("pin");
        QTest::newRow("emptied") << QStringLiteral("clear");
    }

    void closedOverlayCatchesUpWhenShown()
    {
        QFETCH(QString, change);
        UnlockedHistory history;
        history.addTexts({"one", "two", "three", "four"});
        history.addImage(UnlockedHistory::png(2, 2, Qt::blue), 2, 2);
        OverlayViewModel model(*history.store);
        // A picture is first decoded and shown so that closing has something to drop.
        model.opened();
        model.setSelectedIndex(0);
        QTRY_VERIFY(!model.previewImage().isNull());
        model.closed();
        QSignalSpy filteredChanges(&model, &OverlayViewModel::filteredChanged);
        QSignalSpy previews(&model, &OverlayViewModel::previewImageChanged);
        // Three rounds of the same change happen while closed; only the first may cost a signal.
        for (int round = 0; round < 3; ++round) {
            if (change == QLatin1String("add")) {
                history.addTexts({QStringLiteral("new %1").arg(round)});
            } else if (change == QLatin1String("remove")) {
                history.store->remove(history.item(0));
            } else if (change == QLatin1String("pin")) {
                // The record at the last index is pinned each round.
                history.store->setPinned(history.item(history.store->items().size() - 1).id, true);
            } else {
                history.store->clearAll(round > 0);
            }
        }
        // One filteredChanged and an empty list: the first change emptied the rows, and the later
        // ones did nothing.
        QCOMPARE(filteredChanges.size(), 1);
        QVERIFY(model.filtered().isEmpty());
        QCOMPARE(previews.size(), 1); // the picture let go, none decoded

        model.opened();
        // On opening, the rows equal the store's current items in the same order, with one new
        // publication and the selection at 0.
        QCOMPARE(texts(model.filtered()), texts(history.store->items()));
        QCOMPARE(filteredChanges.size(), 2);
        QCOMPARE(model.selectedIndex(), 0);
    }

    // The preview shows the start of a long text and says that it does; never half a character.
    void previewOfLongTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("cut");
        constexpr qsizetype limit = OverlayViewModel::previewLength;
        // full is the repeating ten digits and newline, cut to exactly previewLength characters.
        const QString full = QStringLiteral("0123456789\n").repeated(limit / 11 + 1).left(limit);
        // The clipboard emoji is one character stored as two UTF-16 units, a surrogate pair.
        const QString pair = QStringLiteral("\U0001F4CB");
        QTest::newRow("short") << QStringLiteral("short") << QStringLiteral("short") << false;
        QTest::newRow("at the limit") << full << full << false;
        QTest::newRow("one past") << full + QLatin1Char('x') << full << true;
        // One megabyte of "word " (1,000,000 characters) is cut to the expected prefix and marked
        // as cut.
        QTest::newRow("a megabyte") << QStringLiteral("word ").repeated(200'000) << QStringLiteral("word ").repeated(limit / 5) << true;
        // The pair would start at limit - 1 and end past the limit, so the preview stops before it
        // rather than splitting it.
        QTest::newRow("a pair across the limit") << full.left(limit - 1) + pair << full.left(limit - 1) << true;
        // Here the pair ends exactly at the limit, so it stays whole and only the trailing 'x' is
        // cut.
        QTest::newRow("a pair at the limit") << full.left(limit - 2) + pair + QLatin1Char('x') << full.left(limit - 2) + pair << true;
    }

    void previewOfLongTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(bool, cut);
        HistoryItem item;
        item.text = text;
        // previewTextOf is static and needs only the item, not a model.
        const OverlayViewModel::PreviewText preview = OverlayViewModel::previewTextOf(item);
        QCOMPARE(preview.text, shown);
        QCOMPARE(preview.cutNote.isEmpty(), !cut);
        if (cut) {
            const QLocale locale;
            // The cut note must state both the shown and the full length as the current locale
            // formats them.
            QVERIFY2(preview.cutNote.contains(locale.toString(shown.size())) && preview.cutNote.contains(locale.toString(text.size())),
                     qPrintable(preview.cutNote));
        }
    }

    void focusTokenGrows()
    {
        UnlockedHistory history;
        OverlayViewModel model(*history.store);
        QSignalSpy tokens(&model, &OverlayViewModel::focusSearchChanged);
        // Each request bumps the token and emits once, so two requests give 2 and two signals; a
        // view can react to every request even when the value was already set.
        model.requestSearchFocus();
        model.requestSearchFocus();
        QCOMPARE(model.focusSearch(), 2);
        QCOMPARE(tokens.size(), 2);
    }
};

// Runs the tests under a QCoreApplication, with no GUI, and includes the moc output this file's
// Q_OBJECT class needs.
QTEST_GUILESS_MAIN(TestOverlayViewModel)
#include "tst_overlayviewmodel.moc"
