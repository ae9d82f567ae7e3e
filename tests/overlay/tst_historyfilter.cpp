#include "overlay/HistoryFilter.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

using namespace tesmor;

namespace {

constexpr qint64 unbounded = std::numeric_limits<qint64>::max();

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
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipKind::image;
    item.appName = appName;
    item.imageWidth = 1;
    item.imageHeight = 1;
    item.byteSize = 1000;
    return item;
}

QStringList shown(HistoryFilter &filter, const QList<HistoryItem> &items, const QString &query)
{
    filter.start(items, query);
    filter.advance(unbounded);
    QStringList names;
    for (const HistoryItem &item : filter.result())
        names << (item.text ? *item.text : *item.appName);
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
        QTest::newRow("only spaces show all") << words << QStringLiteral("   ") << QStringList{"alpha", "beta", "gamma"};
        QTest::newRow("surrounding white space is trimmed") << words << QStringLiteral(" \tbet\n") << QStringList{"beta"};
        QTest::newRow("history order kept") << words << QStringLiteral("a") << QStringList{"alpha", "beta", "gamma"};
        QTest::newRow("nothing matches") << words << QStringLiteral("zz") << QStringList{};

        const QList<HistoryItem> ordered{imageItem(QStringLiteral("qxz")), imageItem(QStringLiteral("zxq"))};
        QTest::newRow("letters in the query's order") << ordered << QStringLiteral("qz") << QStringList{"qxz"};
        QTest::newRow("letters in the other order") << ordered << QStringLiteral("zq") << QStringList{"zxq"};
        QTest::newRow("white space between letters skipped")
            << QList<HistoryItem>{textItem(QStringLiteral("ab")), textItem(QStringLiteral("a-c"))}
            << QStringLiteral("a b") << QStringList{"ab"};
        QTest::newRow("first, third and fourth letter of a word")
            << QList<HistoryItem>{textItem(QStringLiteral("history")), textItem(QStringLiteral("hits"))}
            << QStringLiteral("hst") << QStringList{"history", "hits"};

        const QList<HistoryItem> accents{textItem(QStringLiteral("café")), textItem(QStringLiteral("CAFE")),
                                         textItem(QStringLiteral("tea"))};
        QTest::newRow("plain letter finds accented") << accents << QStringLiteral("fe") << QStringList{"café", "CAFE"};
        QTest::newRow("accented letter finds plain") << accents << QStringLiteral("CAFÉ") << QStringList{"café", "CAFE"};
        QTest::newRow("mixed case finds lower case")
            << QList<HistoryItem>{textItem(QStringLiteral("say hello world")), textItem(QStringLiteral("bye"))}
            << QStringLiteral("HeLLo") << QStringList{"say hello world"};
        // The letters test lower-cases only, so here only the folded substring test can match.
        QTest::newRow("decomposed accents fold too")
            << QList<HistoryItem>{textItem(QStringLiteral("cafe\u0301 noir"))} << QStringLiteral("café noir")
            << QStringList{QStringLiteral("cafe\u0301 noir")};
        QTest::newRow("lone combining mark matches no substring")
            << QList<HistoryItem>{imageItem(QStringLiteral("abc"))} << QStringLiteral("\u0301") << QStringList{};
        QTest::newRow("app name is searched") << QList<HistoryItem>{imageItem(QStringLiteral("Editor"))}
                                              << QStringLiteral("edit") << QStringList{"Editor"};
        QTest::newRow("non-latin letters in order")
            << QList<HistoryItem>{textItem(QStringLiteral("Привет, мир")), textItem(QStringLiteral("мир"))}
            << QStringLiteral("пм") << QStringList{QStringLiteral("Привет, мир")};
        QTest::newRow("letters beyond the basic plane")
            << QList<HistoryItem>{textItem(QStringLiteral("x\U0001F600y")), textItem(QStringLiteral("xy"))}
            << QStringLiteral("\U0001F600y") << QStringList{QStringLiteral("x\U0001F600y")};
    }

    void rules()
    {
        QFETCH(QList<HistoryItem>, items);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        HistoryFilter filter;
        QCOMPARE(shown(filter, items, query), expected);
    }

    // Remembered verdicts and folded texts must never change an answer: a filter that has seen a
    // long sequence of typing and deleting agrees with a fresh one at every step.
    void rememberedVerdictsGiveTheSameAnswers()
    {
        const QString alphabet = QStringLiteral("abcéE É");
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
            if (!query.isEmpty() && random.bounded(3) == 0)
                query.chop(1);
            else
                query += alphabet.at(random.bounded(alphabet.size()));
            if (step == 200) { // the history changes in between
                items.removeAt(3);
                items.prepend(textItem(QStringLiteral("abba")));
            }
            HistoryFilter fresh;
            QCOMPARE(shown(typing, items, query), shown(fresh, items, query));
        }
    }

    void workIsSplitIntoSlices()
    {
        QList<HistoryItem> items;
        for (int i = 0; i < 10; ++i)
            items.append(textItem(QStringLiteral("record %1 ").arg(i).repeated(50)));
        HistoryFilter filter;
        filter.start(items, QStringLiteral("record 7"));
        int slices = 0;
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
        QCOMPARE(filter.withoutSearchText({item}).size(), 1);
        filter.learn(item.id, SearchText::of(item));
        QVERIFY(filter.withoutSearchText({item}).isEmpty());
        QCOMPARE(shown(filter, {item}, QStringLiteral("HELLO")), QStringList{"hello"});
        filter.forgetAllBut({});
        QCOMPARE(filter.withoutSearchText({item}).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestHistoryFilter)
#include "tst_historyfilter.moc"
