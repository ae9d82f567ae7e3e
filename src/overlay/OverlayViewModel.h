#pragma once

#include "history/HistoryItem.h"
#include "overlay/HistoryFilter.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tesmor {

class HistoryStore;

// The overlay's state: the search text, the selected row of the filtered history, a token that
// asks the search field for the keyboard, and the picture of the selected image clip. Choices
// become signals that the controller carries out. UI thread only.
class OverlayViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(int focusSearch READ focusSearch NOTIFY focusSearchChanged)
    Q_PROPERTY(QImage previewImage READ previewImage NOTIFY previewImageChanged)
    Q_PROPERTY(QList<tesmor::HistoryItem> filtered READ filtered NOTIFY filteredChanged)
    Q_PROPERTY(QString undoText READ undoText NOTIFY undoTextChanged)

public:
    // Bytes of text the filter may scan per turn of the event loop: a few milliseconds of work,
    // so typing over a history of large texts never freezes the window.
    static constexpr qint64 sliceBudget = 4 * 1024 * 1024;
    // New records with more text than this in all are prepared for searching on a worker, not
    // in a slice: folding a large text takes far longer than scanning it.
    static constexpr qint64 inlinePreparationLimit = 256 * 1024;
    // How long a deletion can be taken back.
    static constexpr int undoMilliseconds = 6000;
    // The longer side of a row's thumbnail, in pixels (twice the row's icon, for dense screens).
    static constexpr int thumbnailSide = 44;
    // Bytes of decoded pictures kept for the preview; the least recently shown go first.
    static constexpr qsizetype pictureCacheBytes = 64 * 1024 * 1024;

    // Characters of a text clip the preview shows: laying out a megabyte of text would hold up
    // the window for a long time, and nobody reads that far in a preview.
    static constexpr qsizetype previewLength = 20'000;

    // What the preview shows of a text clip: its start, and when that is not all of it a line
    // that says so (else empty).
    struct PreviewText {
        QString text;
        QString cutNote;
    };
    static PreviewText previewTextOf(const HistoryItem &item);

    explicit OverlayViewModel(HistoryStore &store, QObject *parent = nullptr);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // May lie outside `filtered` for a moment; every reader checks the range.
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    int focusSearch() const { return m_focusSearch; }
    QImage previewImage() const { return m_previewImage; }
    // The history filtered by the query, in the history's order. While a large history is being
    // filtered this is still the previous answer; filteredChanged announces the new one.
    const QList<HistoryItem> &filtered() const { return m_filtered; }
    // A row's title; kept with the record's search text, as a large text takes long to fold.
    QString titleOf(const HistoryItem &item) const { return m_filter.titleOf(item); }
    // An image record's thumbnail; null until it is decoded (on the worker, asked for here) and
    // for a picture that cannot be decoded. thumbnailsChanged tells when more are ready.
    QImage thumbnailOf(const HistoryItem &item);

    // Moves the selection by `step` rows, wrapping around at both ends.
    void move(int step);
    // Selects row `index` and asks for it to be pasted; an index outside the list does nothing.
    void pasteIndex(int index);
    void pasteSelection();
    // Asks for the selected record to be deleted and offers to take that back for a few seconds.
    void deleteSelection();
    // While the offer stands: asks for the deleted record back, at its place, with its image.
    void undoDelete();
    // Asks for the selected record to be pinned, or unpinned when it is; the selection stays on it.
    void togglePinSelection();
    // What the offer to undo says ("Deleted “…”"); empty when there is none.
    QString undoText() const { return m_undoText; }
    void refreshPreview();
    // Asks the search field to take the keyboard focus.
    void requestSearchFocus();
    // The overlay opened: search texts are prepared in the background so the first keystroke
    // finds them ready.
    void opened();
    // The overlay closed: the query is cleared and the search texts are dropped. They take about
    // as much memory as the history's text, and a closed overlay does not search.
    void closed();

Q_SIGNALS:
    void queryChanged(const QString &query);
    void selectedIndexChanged(int selectedIndex);
    void focusSearchChanged(int focusSearch);
    void previewImageChanged();
    void filteredChanged();
    void pasteRequested(const tesmor::HistoryItem &item);
    void deleteRequested(const tesmor::HistoryItem &item);
    // `index` is the record's place in the whole history; `imageData` the bytes of an image record.
    void restoreRequested(const tesmor::HistoryItem &item, qsizetype index, const QByteArray &imageData);
    void undoTextChanged(const QString &undoText);
    void pinRequested(const QUuid &id, bool pinned);
    void thumbnailsChanged();

private:
    // While the overlay is closed with no query, a change of the history is only noted: a hidden
    // overlay neither filters nor previews.
    void historyChanged();
    bool isIdle() const;
    // Prepares the search texts of new large records on the worker; filtering waits for them.
    QCoro::Task<> prepareSearchTexts();
    bool needsPreparation() const;
    // Search texts are made only while the overlay is open or a query is set.
    bool searchTextsWanted() const;
    void refilter();
    void continueFiltering();
    void assignSelectedIndex(int index);
    void clampSelection();
    const HistoryItem *selectedItem() const;
    void dropUndo();
    // Decodes the queued image records one after another on the worker, the preview's first.
    QCoro::Task<> decodePictures();
    void decodeSoon(const HistoryItem &item, bool first);
    void showPicture(const QUuid &id, const QImage &picture);

    struct Deleted {
        HistoryItem item;
        qsizetype index = 0;
        QByteArray imageData;
    };

    HistoryStore &m_store;
    QString m_query;
    int m_selectedIndex = 0;
    int m_focusSearch = 0;
    QImage m_previewImage;
    QUuid m_previewId; // the record m_previewImage was decoded from
    QCache<QUuid, QImage> m_pictures{pictureCacheBytes};
    QHash<QUuid, QImage> m_thumbnails; // a null image: the picture could not be decoded
    QList<HistoryItem> m_toDecode;
    bool m_decoding = false;
    QUuid m_follow; // the record the selection stays on once the history has changed
    HistoryFilter m_filter;
    QList<HistoryItem> m_filtered;
    QTimer m_nextSlice;
    QThreadPool m_worker;
    bool m_preparing = false;
    bool m_open = false;
    bool m_historyChanged = true; // since the last filtering
    std::optional<Deleted> m_deleted;
    QString m_undoText;
    QTimer m_undoExpiry;
};

} // namespace tesmor
