#pragma once

#include "history/HistoryItem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace tesmor {

// A record's search text in the two forms the filter compares, UTF-8 encoded: folded (case and
// diacritics) for the substring test, lower-cased for the letters-in-order test; each as a head
// (the title, the application's name and id, joined by spaces) and the record's text after it.
// The text is held again only where a form differs from it: where lowering changes nothing but
// ASCII letters, the record's own text is read with ASCII case ignored; where the lower-cased
// text equals the folded one, that is read.
struct SearchText {
    // Where the lower-cased form of the record's text is read from.
    enum class Lowered { ownText, folded, held };

    QByteArray foldedHead;
    QByteArray lowerHead;
    ClipText text;         // the record's own text, shared with it
    QByteArray foldedText; // shares the record's bytes where folding changes nothing
    QByteArray lowerText;  // only when `lowered` is held
    Lowered lowered = Lowered::ownText;
    QString title; // the record's displayTitle, which costs a pass over the whole text too
    qsizetype titleEnd = 0; // the folded title is foldedHead's [0, titleEnd)

    // Pure and thread-safe: large records are prepared on a worker.
    static SearchText of(const HistoryItem &item);
    // Bytes held beside the record's own text.
    qint64 held() const;
    // Bytes one test may read.
    qint64 scanned() const;
};

// A run of characters in a string: [start, start + length) in UTF-16 code units.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    bool operator==(const TextRange &) const = default;
};

// The characters of `title` that a query matched, for highlighting: the folded query as one run;
// else each of its white-space-separated words where it occurs as a run; else its letters in order.
// Empty when the title holds none of these.
QList<TextRange> matchedRanges(const QString &title, const QString &query);

// The overlay's search: which records a query shows, and in which order. A record is shown when
// the trimmed query occurs in its search text ignoring case and diacritics, or when the query's
// letters (white space skipped) occur in the lower-cased search text in the query's order.
// Shown records come in three tiers, each in the history's order: the folded query occurs as one
// run in the record's title or text; every word of the query does; only the letters in order do.
//
// Each record's search text is prepared once and kept, so typing scans text but never folds it
// again. Every record also remembers its last verdict: a query that extends one a record failed
// cannot match it either, so typing letter by letter only re-examines records that still match.
// The work is done in bounded slices so that the UI thread stays responsive.
class HistoryFilter {
public:
    // Filters `items` by `query` from the start; a run already under way is abandoned.
    void start(const QList<HistoryItem> &items, const QString &query);
    // Examines records until about `budget` bytes of text were scanned or prepared, then returns
    // whether the run is complete. A record is never split, so one call may exceed the budget by
    // one record. A record without a search text gets one here.
    bool advance(qint64 budget);
    bool isFinished() const { return m_next >= m_items.size(); }
    // The answer, ranked; empty until the run is finished.
    const QList<HistoryItem> &result() const { return m_result; }

    // The records of `items` that have no search text yet.
    QList<HistoryItem> withoutSearchText(const QList<HistoryItem> &items) const;
    void learn(const QUuid &id, const SearchText &text);
    // The record's title when its search text is prepared; else made here.
    QString titleOf(const HistoryItem &item) const;
    // Forgets the records that are no longer in `items`.
    void forgetAllBut(const QList<HistoryItem> &items);

private:
    // A query in the two forms the tests need.
    struct Needle {
        QString trimmed;
        QByteArray folded;         // UTF-8
        QList<QByteArray> words;   // the folded query's white-space-separated words, UTF-8
        QList<QByteArray> letters; // lower-cased code points without white space, UTF-8 each
        static Needle from(const QString &query);
    };
    // How well a record matches: 0 not at all, else its tier (1 is best).
    using Tier = int;
    static constexpr Tier noMatch = 0;
    static constexpr Tier tierCount = 3;

    struct Entry {
        SearchText text;
        QString lastQuery; // the trimmed query of the last verdict
        Tier lastTier = noMatch;
    };

    // The tier of `text`; tiers better than `best` are known to be impossible and not tested.
    static Tier test(const SearchText &text, const Needle &needle, Tier best);

    QHash<QUuid, Entry> m_entries;
    QList<HistoryItem> m_items;
    Needle m_needle;
    qsizetype m_next = 0;
    QList<HistoryItem> m_tiers[tierCount];
    QList<HistoryItem> m_result;
};

} // namespace tesmor
