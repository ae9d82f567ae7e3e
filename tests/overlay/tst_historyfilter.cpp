/*
 * Checks the history search filter through its incremental interface: each case starts a filter on
 * a list of items and a query, drives it to the end with an unbounded budget, and compares the
 * names of the shown items with what is expected. Data tables cover the matching rules (trimming,
 * letters in order, case and accent folding, characters beyond the basic plane), the three ranking
 * tiers and the ranges matchedRanges highlights. Further tests check that one filter reused across
 * many queries answers as a fresh one does, that the work is cut into budget-sized slices, and
 * that learned search texts are used and then forgotten.
 */
#include "overlay/HistoryFilter.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

using namespace tesmor;

namespace {

// Passed to advance as a budget no list here can use up, so one call finishes the pass and
// result() is complete right after it.
constexpr qint64 unbounded = std::numeric_limits<qint64>::max();

// Each call gets a fresh id, so two items with equal text are still distinct records; byteSize is
// the UTF-8 length, 5 for "café" as é takes two bytes.
HistoryItem textItem(const QString &text)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipKind::text;
    item.text = text;
    item.byteSize = text.toUtf8().size();
    return item;
}

// An image clip searches only its title ("Image: 1×1 (1 KB)"), its app name and bundle id: no
// copy of the words in a title before them, so the order of letters shows.
HistoryItem imageItem(const QString &appName)
{
    // Built without text, so shown() names an image item by the app name set here, and the tables
    // list image rows by that name.
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipKind::image;
    item.appName = appName;
    item.imageWidth = 1;
    item.imageHeight = 1;
    item.byteSize = 1000;
    return item;
}

// A text clip is named by its text and any other by its app name; reusing the same filter across
// calls keeps whatever it remembered from earlier queries, which the ranking and
// remembered-verdict tests rely on.
QStringList shown(HistoryFilter &filter, const QList<HistoryItem> &items, const QString &query)
{
    // start comes before advance, and result() is read only after advance has gone through every
    // item.
    filter.start(items, query);
    filter.advance(unbounded);
    QStringList names;
    for (const HistoryItem &item : filter.result())
        names << (item.text ? item.textString() : *item.appName);
    return names;
}

} // namespace

class TestHistoryFilter : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rules_data()
    {
        QTest::addColumn<QList<HistoryItem>>("items");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");

        const QList<HistoryItem> words{textItem(QStringLiteral("alpha")), textItem(QStringLiteral("beta")),
                                       textItem(QStringLiteral("gamma"))};
        QTest::newRow("empty query shows all") << words << QString() << QStringList{"alpha", "beta", "gamma"};
        // The query is trimmed before use, so spaces alone count as no query and show everything,
        // and " \tbet\n" searches for "bet".
        QTest::newRow("only spaces show all") << words << QStringLiteral("   ") << QStringList{"alpha", "beta", "gamma"};
        QTest::newRow("surrounding white space is trimmed") << words << QStringLiteral(" \tbet\n") << QStringList{"beta"};
        // "a" is in all three words, and they come back in history order rather than sorted by how
        // well they fit.
        QTest::newRow("history order kept") << words << QStringLiteral("a") << QStringList{"alpha", "beta", "gamma"};
        QTest::newRow("nothing matches") << words << QStringLiteral("zz") << QStringList{};

        // Image clips, so that only the title, app name and bundle id are searched; "qz" then
        // needs q before z, which only "qxz" has, and "zq" only "zxq".
        const QList<HistoryItem> ordered{imageItem(QStringLiteral("qxz")), imageItem(QStringLiteral("zxq"))};
        QTest::newRow("letters in the query's order") << ordered << QStringLiteral("qz") << QStringList{"qxz"};
        QTest::newRow("letters in the other order") << ordered << QStringLiteral("zq") << QStringList{"zxq"};
        // The space in the query is not a letter to find: "a b" needs a then b, and "a-c" has no
        // b.
        QTest::newRow("white space between letters skipped")
            << QList<HistoryItem>{textItem(QStringLiteral("ab")), textItem(QStringLiteral("a-c"))}
            << QStringLiteral("a b") << QStringList{"ab"};
        // "hits" has h and s but no t after them in its own text; it is still expected because the
        // search text holds the title before the text, so the t comes from the second copy, as the
        // last caseAndAccents row shows for "ba".
        QTest::newRow("first, third and fourth letter of a word")
            << QList<HistoryItem>{textItem(QStringLiteral("history")), textItem(QStringLiteral("hits"))}
            << QStringLiteral("hst") << QStringList{"history", "hits"};

        const QList<HistoryItem> accents{textItem(QStringLiteral("café")), textItem(QStringLiteral("CAFE")),
                                         textItem(QStringLiteral("tea"))};
        // Folding takes away accents and case on both sides, so "fe" finds "café" and "CAFE" but
        // not "tea", and "CAFÉ" finds the same two.
        QTest::newRow("plain letter finds accented") << accents << QStringLiteral("fe") << QStringList{"café", "CAFE"};
        QTest::newRow("accented letter finds plain") << accents << QStringLiteral("CAFÉ") << QStringList{"café", "CAFE"};
        QTest::newRow("mixed case finds lower case")
            << QList<HistoryItem>{textItem(QStringLiteral("say hello world")), textItem(QStringLiteral("bye"))}
            << QStringLiteral("HeLLo") << QStringList{"say hello world"};
        // The letters test lower-cases only, so here only the folded substring test can match.
        QTest::newRow("decomposed accents fold too")
            << QList<HistoryItem>{textItem(QStringLiteral("cafe\u0301 noir"))} << QStringLiteral("café noir")
            << QStringList{QStringLiteral("cafe\u0301 noir")};
        // A query of a lone combining acute mark is expected to match nothing, unlike an empty
        // query which shows everything.
        QTest::newRow("lone combining mark matches no substring")
            << QList<HistoryItem>{imageItem(QStringLiteral("abc"))} << QStringLiteral("\u0301") << QStringList{};
        // Neither field alone holds both words; the item is expected because a run of letters may
        // cross from the app name into the text.
        HistoryItem fromCafe = textItem(QStringLiteral("Zé"));
        fromCafe.appName = QStringLiteral("Café");
        QTest::newRow("a run from the app name into the text")
            << QList<HistoryItem>{fromCafe} << QStringLiteral("cafe  ze") << QStringList{QStringLiteral("Zé")};
        QTest::newRow("app name is searched") << QList<HistoryItem>{imageItem(QStringLiteral("Editor"))}
                                              << QStringLiteral("edit") << QStringList{"Editor"};
        // "мир" alone has м but no п before it, so only the longer text is expected for "пм".
        QTest::newRow("non-latin letters in order")
            << QList<HistoryItem>{textItem(QStringLiteral("Привет, мир")), textItem(QStringLiteral("мир"))}
            << QStringLiteral("пм") << QStringList{QStringLiteral("Привет, мир")};
        // The emoji is two UTF-16 units but must match as one letter; "xy" lacks it, so only the
        // first text is shown.
        QTest::newRow("letters beyond the basic plane")
            << QList<HistoryItem>{textItem(QStringLiteral("x\U0001F600y")), textItem(QStringLiteral("xy"))}
            << QStringLiteral("\U0001F600y") << QStringList{QStringLiteral("x\U0001F600y")};
    }

    // Case and accents in texts long enough to be scanned in words, with letters on both sides of
    // word borders; each kind of text the lower-cased form is kept for differently.
    void caseAndAccents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("shown");
        // Longer than a title, so that what follows it is in the text alone.
        const QString pad(80, QLatin1Char('.'));
        // The capital Q is placed at offsets on both sides of 8 and 16 so that it falls just
        // before, on and after the word borders the comment above speaks of.
        for (int at : {0, 5, 7, 8, 9, 15, 16}) {
            // At offset 5 the text is "-----Q", 80 dots, "z", 80 dots: "qz" must find the lowered
            // Q before z, and "zq" finds no q after the z.
            const QString text = QString(at, QLatin1Char('-')) + QStringLiteral("Q") + pad + QStringLiteral("z") + pad;
            QTest::addRow("upper-case letter at byte %d, in order", at) << text << QStringLiteral("qz") << true;
            QTest::addRow("upper-case letter at byte %d, out of order", at) << text << QStringLiteral("zq") << false;
        }
        // '@' and '[' sit just outside A–Z and '`' and '{' just outside a–z in ASCII; none of them
        // may be taken for an 'a'.
        QTest::newRow("ASCII letters skip other bytes") << pad + QStringLiteral("[@`{") + pad << QStringLiteral("a") << false;
        QTest::newRow("upper-case query, lower-case text") << pad + QStringLiteral("x") + pad + QStringLiteral("y")
                                                           << QStringLiteral("XY") << true;
        QTest::newRow("accented upper case, letters in order")
            << QStringLiteral("ÉTÉ %1 Z").arg(pad) << QStringLiteral("éz") << true;
        // The letters test only lower-cases, so É becomes é and never ë, and the folded substring
        // "ez" is nowhere in "ete ... z"; neither test matches.
        QTest::newRow("accented letter is not its plain one in order")
            << QStringLiteral("ÉTÉ %1 Z").arg(pad) << QStringLiteral("ëz") << false;
        QTest::newRow("accented upper case folds") << QStringLiteral("%1 ÉTÉ").arg(pad) << QStringLiteral("ete") << true;
        QTest::newRow("Cyrillic upper case, letters in order")
            << QStringLiteral("ПРИВЕТ %1 МИР").arg(pad) << QStringLiteral("пм") << true;
        QTest::newRow("Cyrillic lower case, upper-case query")
            << QStringLiteral("привет %1 мир").arg(pad) << QStringLiteral("ПМ") << true;
        QTest::newRow("Cyrillic, out of order") << QStringLiteral("ПРИВЕТ %1 МИР").arg(pad) << QStringLiteral("мп") << false;
        // U+212A is expected to lower-case to a plain k, so "kz" finds it before the z.
        QTest::newRow("Kelvin sign lowers to k") << QStringLiteral("\u212A %1 z").arg(pad) << QStringLiteral("kz") << true;
        QTest::newRow("dotted capital I lowers to i") << QStringLiteral("\u0130STANBUL %1").arg(pad) << QStringLiteral("ib") << true;
        // The query's own U+0130 is lowered the same way as the text's, so it still finds its
        // letter before the n.
        QTest::newRow("dotted capital I, lowered letters") << QStringLiteral("\u0130STANBUL %1").arg(pad)
                                                           << QStringLiteral("\u0130n") << true;
        // The title comes before the text in the search text: letters run on from one into the other.
        QTest::newRow("letters run on from the title into the text") << QStringLiteral("ba") << QStringLiteral("ab") << true;
    }

    void caseAndAccents()
    {
        QFETCH(QString, text);
        QFETCH(QString, query);
        QFETCH(bool, shown);
        HistoryFilter filter;
        const QList<HistoryItem> items{textItem(text)};
        // The leading :: names the file-scope helper, which the fetched bool called shown hides
        // inside this method.
        QCOMPARE(::shown(filter, items, query), shown ? QStringList{text} : QStringList{});
    }

    void rules()
    {
        QFETCH(QList<HistoryItem>, items);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        HistoryFilter filter;
        QCOMPARE(shown(filter, items, query), expected);
    }

    // Three tiers, history order within each: the query as one run, every word as a run, the
    // letters in order only.
    void ranking_data()
    {
        QTest::addColumn<QStringList>("history"); // newest first
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // The SQL text holds d, e, p, l, o, y only scattered (created, interval, plan, pro, BY)
        // while the ssh line holds "deploy" as one run, so the older ssh line moves ahead.
        QTest::newRow("a run beats scattered letters")
            << QStringList{QStringLiteral("SELECT id, name FROM customers WHERE created_at > now() - interval '30 days' AND plan = 'pro' ORDER BY id"),
                           QStringLiteral("ssh deploy@build-01.example.com")}
            << QStringLiteral("deploy")
            << QStringList{QStringLiteral("ssh deploy@build-01.example.com"),
                           QStringLiteral("SELECT id, name FROM customers WHERE created_at > now() - interval '30 days' AND plan = 'pro' ORDER BY id")};
        // "get pod logs" and "kubectl get pods" both hold "get pod" as one run and keep their
        // history order; "kubectl logs pod/x" holds each word; "gradle test --profile=ord" has
        // only g, e, t, p, o, d in order.
        QTest::newRow("whole query, then every word, then letters")
            << QStringList{QStringLiteral("get pod logs"), QStringLiteral("kubectl logs pod/x"), QStringLiteral("kubectl get pods"),
                           QStringLiteral("gradle test --profile=ord")}
            << QStringLiteral("get pod")
            << QStringList{QStringLiteral("get pod logs"), QStringLiteral("kubectl get pods"), QStringLiteral("kubectl logs pod/x"),
                           QStringLiteral("gradle test --profile=ord")};
        // Both "deploy" texts are in the first tier and stay newest first; the hyphenated one
        // holds the letters only and comes last.
        QTest::newRow("history order within a tier")
            << QStringList{QStringLiteral("b deploy"), QStringLiteral("d-e-p-l-o-y"), QStringLiteral("a deploy")}
            << QStringLiteral("deploy")
            << QStringList{QStringLiteral("b deploy"), QStringLiteral("a deploy"), QStringLiteral("d-e-p-l-o-y")};
        // "RÉSUMÉ" folds to "resume", so the older PDF name is a run and overtakes the hyphenated
        // letters.
        QTest::newRow("runs ignore case and accents")
            << QStringList{QStringLiteral("r-e-s-u-m-e"), QStringLiteral("My RÉSUMÉ.pdf")}
            << QStringLiteral("resume") << QStringList{QStringLiteral("My RÉSUMÉ.pdf"), QStringLiteral("r-e-s-u-m-e")};
    }

    void ranking()
    {
        QFETCH(QStringList, history);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QList<HistoryItem> items;
        for (const QString &text : history)
            items.append(textItem(text));
        HistoryFilter filter;
        QCOMPARE(shown(filter, items, query), expected);
        // Typed letter by letter, the remembered verdicts give the same order.
        HistoryFilter typing;
        // Feeding every prefix first leaves the filter with what it remembered from shorter
        // queries; the full query must still give the fresh filter's order.
        for (qsizetype length = 1; length < query.size(); ++length)
            shown(typing, items, query.left(length));
        QCOMPARE(shown(typing, items, query), expected);
    }

    // The application's name is searched but does not rank: a run there is not in the title or text.
    void applicationNameMatchesWithoutRanking()
    {
        // The text has the letters only spread out, while the app name holds "Deploy" as a run; as
        // the name does not rank, this newer item is expected after the plain "deploy".
        HistoryItem fromDeployer = textItem(QStringLiteral("d e p l o y"));
        fromDeployer.appName = QStringLiteral("Deploy Tool");
        const QList<HistoryItem> items{fromDeployer, textItem(QStringLiteral("deploy"))};
        HistoryFilter filter;
        QCOMPARE(shown(filter, items, QStringLiteral("deploy")), (QStringList{QStringLiteral("deploy"), QStringLiteral("d e p l o y")}));
    }

    void highlightedRanges_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("query");
        // Each TextRange is a start and a length in UTF-16 units of the title: "deploy" in "ssh
        // deploy@build" is {4, 6}.
        QTest::addColumn<QList<TextRange>>("expected");
        QTest::newRow("one run") << QStringLiteral("ssh deploy@build") << QStringLiteral("deploy") << QList<TextRange>{{4, 6}};
        QTest::newRow("case and accents folded") << QStringLiteral("Mon CAFÉ") << QStringLiteral("cafe") << QList<TextRange>{{4, 4}};
        // The ranges follow the title, not the query: "get" at 8, then "pod" at 12 with length 3,
        // only as long as the query word, not "pods".
        QTest::newRow("words where they are, in the title's order")
            << QStringLiteral("kubectl get pods") << QStringLiteral("pod get") << QList<TextRange>{{8, 3}, {12, 3}};
        // In "history" h is at 0, s at 2 and t at 3; the neighbouring s and t join into {2, 2}.
        QTest::newRow("letters in order, neighbours joined")
            << QStringLiteral("history") << QStringLiteral("hst") << QList<TextRange>{{0, 1}, {2, 2}};
        QTest::newRow("letters not all in the title") << QStringLiteral("abc") << QStringLiteral("az") << QList<TextRange>{};
        QTest::newRow("empty query") << QStringLiteral("abc") << QStringLiteral("  ") << QList<TextRange>{};
        // The emoji fills units 1 and 2 and y is unit 3, so one joined range {1, 3}.
        QTest::newRow("a letter beyond the basic plane takes two units")
            << QStringLiteral("x\U0001F600y") << QStringLiteral("\U0001F600y") << QList<TextRange>{{1, 3}};
    }

    void highlightedRanges()
    {
        QFETCH(QString, title);
        QFETCH(QString, query);
        QFETCH(QList<TextRange>, expected);
        QCOMPARE(matchedRanges(title, query), expected);
    }

    // Remembered verdicts and folded texts must never change an answer: a filter that has seen a
    // long sequence of typing and deleting agrees with a fresh one at every step.
    void rememberedVerdictsGiveTheSameAnswers()
    {
        // The alphabet mixes case, an accent and a space so that folding and trimming change what
        // the queries mean from step to step.
        const QString alphabet = QStringLiteral("abcéE É");
        // A fixed seed gives the same items and keystrokes on every run, so a failure repeats.
        QRandomGenerator random(20240611);
        QList<HistoryItem> items;
        for (int i = 0; i < 40; ++i) {
            QString text;
            for (int length = 3 + random.bounded(20); length > 0; --length)
                text += alphabet.at(random.bounded(alphabet.size()));
            items.append(textItem(text));
        }
        HistoryFilter typing;
        QString query;
        for (int step = 0; step < 400; ++step) {
            // About one step in three deletes the last character when there is one; otherwise a
            // character is appended.
            if (!query.isEmpty() && random.bounded(3) == 0)
                query.chop(1);
            else
                query += alphabet.at(random.bounded(alphabet.size()));
            // Removing one item and prepending another halfway checks that the reused filter
            // answers for the new list, not the one it saw before.
            if (step == 200) { // the history changes in between
                items.removeAt(3);
                items.prepend(textItem(QStringLiteral("abba")));
            }
            // A new filter for each step is the reference, with nothing remembered.
            HistoryFilter fresh;
            QCOMPARE(shown(typing, items, query), shown(fresh, items, query));
        }
    }

    void workIsSplitIntoSlices()
    {
        QList<HistoryItem> items;
        // Each text is "record i " fifty times, so only item 7 holds a 7 and "record 7" matches it
        // alone.
        for (int i = 0; i < 10; ++i)
            items.append(textItem(QStringLiteral("record %1 ").arg(i).repeated(50)));
        HistoryFilter filter;
        filter.start(items, QStringLiteral("record 7"));
        int slices = 0;
        // advance returns false while items remain; with a budget of 1 each call finishes one
        // whole record, so ten records take ten calls and the first nine count as slices.
        while (!filter.advance(1))
            ++slices;
        QCOMPARE(slices, 9); // a record is never split, and each one spends the budget
        QCOMPARE(filter.result().size(), 1);
        QCOMPARE(filter.result().first().id, items.at(7).id);
    }

    void preparedTextsAreUsedAndForgotten()
    {
        const HistoryItem item = textItem(QStringLiteral("hello"));
        HistoryFilter filter;
        // Before learn, the item is listed as lacking a search text.
        QCOMPARE(filter.withoutSearchText({item}).size(), 1);
        filter.learn(item.id, SearchText::of(item));
        QVERIFY(filter.withoutSearchText({item}).isEmpty());
        // A search using the learned text still folds case: "HELLO" finds "hello".
        QCOMPARE(shown(filter, {item}, QStringLiteral("HELLO")), QStringList{"hello"});
        // Keeping no ids drops every learned text, so the item lacks one again.
        filter.forgetAllBut({});
        QCOMPARE(filter.withoutSearchText({item}).size(), 1);
    }
};

// The filter needs no widgets, so the test runs under a core application only.
QTEST_GUILESS_MAIN(TestHistoryFilter)
#include "tst_historyfilter.moc"
