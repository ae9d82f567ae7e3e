// Filter time per keystroke of the overlay's search over a full history of large texts.
//
// 100 text records of 100,000 and of 1,000,000 characters (words, a few capitalised or accented);
// a 6-letter query typed letter by letter. "found" is a query whose letters every record holds in
// order; "missing" ends in a letter no record holds, so its last keystroke scans every text.
// Figures: time of one keystroke with the records' search texts already prepared (the overlay
// prepares them on a worker as clips arrive); time to prepare the whole history once (worker
// time, off the UI thread); the longest slice the overlay runs on the UI thread between two turns
// of the event loop when a query must scan every text. The same for a mixed history of 10,000
// records of 1,000 characters and 100 of 1,000,000 (length argument 0), with the bytes the
// prepared search texts hold per byte of text (UTF-8).
#include "history/HistoryItem.h"
#include "overlay/HistoryFilter.h"
#include "overlay/OverlayViewModel.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tesmor;

namespace {

constexpr int recordCount = 100;
const QString foundQuery = QStringLiteral("zephyr");
const QString missingQuery = QStringLiteral("zephyq");

QString makeText(qsizetype length, quint32 seed)
{
    static const QStringList words = {
        QStringLiteral("lorem"), QStringLiteral("ipsum"), QStringLiteral("dolor"), QStringLiteral("sit"),
        QStringLiteral("amet"), QStringLiteral("Zephyr"), QStringLiteral("hydra"), QStringLiteral("café"),
        QStringLiteral("naïve"), QStringLiteral("Tesmor"), QStringLiteral("clipboard"), QStringLiteral("paste"),
        QStringLiteral("overlay"), QStringLiteral("history"), QStringLiteral("buffer"), QStringLiteral("window"),
    };
    QRandomGenerator random(seed);
    QString text;
    text.reserve(length + 16);
    while (text.size() < length) {
        text += words.at(random.bounded(words.size()));
        text += random.bounded(12) == 0 ? QLatin1Char('\n') : QLatin1Char(' ');
    }
    text.truncate(length);
    return text;
}

constexpr qsizetype mixed = 0; // the length argument of the mixed history
constexpr int smallRecords = 10'000;

HistoryItem makeRecord(qsizetype length, quint32 seed)
{
    HistoryItem item;
    item.id = QUuid::createUuid();
    item.kind = ClipKind::text;
    item.createdAt = QDateTime::currentDateTimeUtc();
    item.text = makeText(length, seed);
    item.byteSize = item.text->size();
    return item;
}

QList<HistoryItem> makeHistory(qsizetype length)
{
    QList<HistoryItem> items;
    if (length == mixed) {
        // A large record after every hundred small ones.
        for (int i = 0; i < smallRecords; ++i) {
            items.append(makeRecord(1000, quint32(i + 1)));
            if (i % (smallRecords / recordCount) == 0)
                items.append(makeRecord(1'000'000, quint32(smallRecords + i)));
        }
        return items;
    }
    for (int i = 0; i < recordCount; ++i)
        items.append(makeRecord(length, quint32(i + 1)));
    return items;
}

const QList<HistoryItem> &history(qsizetype length)
{
    static QHash<qsizetype, QList<HistoryItem>> made;
    auto found = made.find(length);
    if (found == made.end())
        found = made.insert(length, makeHistory(length));
    return *found;
}

void runToEnd(HistoryFilter &filter, const QList<HistoryItem> &items, const QString &query)
{
    filter.start(items, query);
    filter.advance(std::numeric_limits<qint64>::max());
}

// A filter that knows the search texts of history(length); copies share them.
const HistoryFilter &prepared(qsizetype length)
{
    static QHash<qsizetype, HistoryFilter> made;
    auto found = made.find(length);
    if (found == made.end()) {
        HistoryFilter filter;
        for (const HistoryItem &item : history(length))
            filter.learn(item.id, SearchText::of(item));
        found = made.insert(length, filter);
    }
    return *found;
}

// One keystroke: the query grows from `letters - 1` to `letters` characters. Before the first
// letter the records remember an unrelated query, as after an earlier opening of the overlay.
void keystroke(benchmark::State &state, const QString &query)
{
    const QList<HistoryItem> &items = history(state.range(0));
    const int letters = int(state.range(1));
    const QString before = letters == 1 ? QStringLiteral("#") : query.left(letters - 1);
    HistoryFilter filter = prepared(state.range(0));
    qsizetype shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        runToEnd(filter, items, before);
        state.ResumeTiming();
        runToEnd(filter, items, query.left(letters));
        shown = filter.result().size();
    }
    state.counters["shown"] = double(shown);
}

void prepareHistory(benchmark::State &state)
{
    const QList<HistoryItem> &items = history(state.range(0));
    for (auto _ : state) {
        for (const HistoryItem &item : items)
            benchmark::DoNotOptimize(SearchText::of(item));
    }
    double textBytes = 0;
    double searchBytes = 0;
    for (const HistoryItem &item : items) {
        textBytes += double(item.byteSize);
        searchBytes += double(SearchText::of(item).held());
    }
    state.counters["search_bytes_per_text_byte"] = searchBytes / textBytes;
}

// A query no record holds, typed from scratch (after deleting the previous one): every text is
// scanned whole. Reports the longest slice, what one turn of the event loop may be held up by.
void scanInSlices(benchmark::State &state)
{
    const QList<HistoryItem> &items = history(state.range(0));
    qint64 longest = 0;
    int slices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        HistoryFilter filter = prepared(state.range(0));
        state.ResumeTiming();
        filter.start(items, missingQuery);
        QElapsedTimer clock;
        bool finished = false;
        while (!finished) {
            clock.start();
            finished = filter.advance(OverlayViewModel::sliceBudget);
            longest = std::max(longest, clock.nsecsElapsed());
            ++slices;
        }
    }
    state.counters["longest_slice_ms"] = double(longest) / 1e6;
    state.counters["slices_per_run"] = double(slices) / double(state.iterations());
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    for (qint64 length : {qint64(100'000), qint64(1'000'000), qint64(mixed)}) {
        for (int letters = 1; letters <= 6; ++letters)
            benchmark->Args({length, letters});
    }
}

} // namespace

BENCHMARK_CAPTURE(keystroke, found, foundQuery)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(keystroke, missing, missingQuery)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(prepareHistory)->Arg(100'000)->Arg(1'000'000)->Arg(mixed)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(scanInSlices)->Arg(100'000)->Arg(1'000'000)->Arg(mixed)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
