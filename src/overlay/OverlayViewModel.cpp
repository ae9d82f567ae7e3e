/*
 * Holds the overlay's state on top of the history store: the query, the filtered rows, the
 * selection, the preview picture and one undoable deletion. Filtering runs in slices on the UI
 * thread, driven by a zero-interval timer, while search texts and image decodes run as coroutines
 * on a single worker thread. Each coroutine checks a QPointer after every await and keeps just one
 * loop running, which picks up work queued meanwhile. Changes to the history are asked for through
 * signals (paste, delete, restore, pin) instead of being made here. opened() and closed() bracket
 * each showing.
 */
#include "overlay/OverlayViewModel.h"

#include "async/RunOn.h"
#include "history/HistoryStore.h"

#include <QLocale>
#include <QPointer>
#include <QSet>

namespace tesmor {

OverlayViewModel::OverlayViewModel(HistoryStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    // One thread runs the search-text preparation and the picture decodes one job at a time.
    m_worker.setMaxThreadCount(1);
    // A zero-interval single shot runs the next filter slice after the events already waiting,
    // such as input and painting.
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &OverlayViewModel::continueFiltering);
    m_undoExpiry.setSingleShot(true);
    m_undoExpiry.setInterval(undoMilliseconds);
    connect(&m_undoExpiry, &QTimer::timeout, this, &OverlayViewModel::dropUndo);
    connect(&m_store, &HistoryStore::itemsChanged, this, &OverlayViewModel::historyChanged);
    // Builds the first filtered list from the store as it is now.
    refilter();
}

// Returns the whole text when it is short enough; otherwise it returns its beginning and a note
// that gives the shown and total character counts in local digits.
OverlayViewModel::PreviewText OverlayViewModel::previewTextOf(const HistoryItem &item)
{
    if (!item.text)
        return {};
    const qsizetype length = item.text->utf16Size();
    if (length <= previewLength)
        return {item.text->toString(), {}};
    // A UTF-16 unit takes at most three bytes of UTF-8 (and a character cut off at the end at most
    // three more), so this beginning holds the preview without converting the whole clip.
    const QString start = item.text->left(3 * previewLength + 3);
    // Never half a surrogate pair.
    const qsizetype cut = start.at(previewLength - 1).isHighSurrogate() ? previewLength - 1 : previewLength;
    const QLocale locale;
    return {start.left(cut), QStringLiteral("The preview shows the first %1 of %2 characters")
                                 .arg(locale.toString(cut), locale.toString(length))};
}

void OverlayViewModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT queryChanged(m_query);
    // The selection returns to the top without refreshing the preview here; refilter ends in
    // continueFiltering, which clamps the selection and refreshes the preview against the new
    // list.
    assignSelectedIndex(0);
    refilter();
}

// The public setter also refreshes the preview; assignSelectedIndex only stores and announces the
// index, for callers that refresh later themselves.
void OverlayViewModel::setSelectedIndex(int index)
{
    if (m_selectedIndex == index)
        return;
    assignSelectedIndex(index);
    refreshPreview();
}

void OverlayViewModel::assignSelectedIndex(int index)
{
    if (m_selectedIndex == index)
        return;
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged(m_selectedIndex);
}

// While the overlay is open or a query is set, it marks the history as changed and refilters at
// once; the flag makes refilter drop stale search texts and thumbnails.
void OverlayViewModel::historyChanged()
{
    if (!isIdle()) {
        m_historyChanged = true;
        refilter();
        return;
    }
    // Nobody looks: the overlay catches up when it is shown. Until then it lets go of the
    // records it listed, which the history may have dropped.
    if (std::exchange(m_historyChanged, true))
        return;
    m_nextSlice.stop();
    // An empty start discards any filtering in progress along with the records it held.
    m_filter.start({}, QString());
    m_filtered.clear();
    Q_EMIT filteredChanged();
    clampSelection();
    refreshPreview();
}

bool OverlayViewModel::isIdle() const
{
    return !m_open && m_query.isEmpty();
}

bool OverlayViewModel::searchTextsWanted() const
{
    // A query of only spaces while closed does not ask for search texts.
    return m_open || !m_query.trimmed().isEmpty();
}

void OverlayViewModel::opened()
{
    m_open = true;
    refilter();
}

// dropUndo comes first, and setQuery refilters while closed with an empty query, so no preparation
// starts; then every search text is forgotten.
void OverlayViewModel::closed()
{
    m_open = false;
    dropUndo();
    setQuery(QString());
    m_filter.forgetAllBut({});
}

// Adds up the text sizes of items that have no search text yet; only a total above
// inlinePreparationLimit sends the work to the worker.
bool OverlayViewModel::needsPreparation() const
{
    qint64 pending = 0;
    for (const HistoryItem &item : m_filter.withoutSearchText(m_store.items()))
        pending += item.text ? item.text->size() : 0;
    return pending > inlinePreparationLimit;
}

QCoro::Task<> OverlayViewModel::prepareSearchTexts()
{
    if (m_preparing)
        co_return; // the running preparation looks for more before it ends
    m_preparing = true;
    // The object may be destroyed while the coroutine waits, so the QPointer is checked after the
    // await.
    QPointer<OverlayViewModel> self(this);
    QList<HistoryItem> missing = m_filter.withoutSearchText(m_store.items());
    while (!missing.isEmpty()) {
        // The lambda owns its own copy of the list, so the worker thread does not read this
        // object.
        auto prepare = [missing] {
            QList<SearchText> prepared;
            for (const HistoryItem &item : missing)
                prepared.append(SearchText::of(item));
            return prepared;
        };
        const QList<SearchText> texts = co_await runOn(&m_worker, std::move(prepare));
        if (!self)
            co_return;
        if (!searchTextsWanted())
            break; // closed meanwhile: nothing is kept
        // prepared is in the same order as missing, so the two are paired by position.
        for (qsizetype i = 0; i < missing.size(); ++i)
            m_filter.learn(missing.at(i).id, texts.at(i));
        // Drops texts for records removed during the wait, and the next line picks up records
        // added meanwhile, so the loop ends only when nothing is missing.
        m_filter.forgetAllBut(m_store.items());
        missing = m_filter.withoutSearchText(m_store.items());
    }
    m_preparing = false;
    refilter();
}

void OverlayViewModel::refilter()
{
    // Consumes the changed flag: search texts and thumbnails of records that are no longer in the
    // history are dropped.
    if (std::exchange(m_historyChanged, false)) {
        m_filter.forgetAllBut(m_store.items());
        QSet<QUuid> kept;
        for (const HistoryItem &item : m_store.items())
            kept.insert(item.id);
        m_thumbnails.removeIf([&](const auto &entry) { return !kept.contains(entry.key()); });
    }
    // Preparation starts before filtering; while it runs, continueFiltering waits unless the
    // filter has already finished.
    if (searchTextsWanted() && needsPreparation())
        prepareSearchTexts();
    m_filter.start(m_store.items(), m_query);
    continueFiltering();
}

void OverlayViewModel::continueFiltering()
{
    if (m_preparing && !m_filter.isFinished())
        return; // run again once the search texts are ready
    // advance returns false when sliceBudget ran out before the filter finished; the zero-delay
    // timer then resumes it.
    if (!m_filter.advance(sliceBudget)) {
        // Let the window handle input and paint before the next slice.
        m_nextSlice.start();
        return;
    }
    m_nextSlice.stop();
    m_filtered = m_filter.result();
    Q_EMIT filteredChanged();
    // After a pin toggle the record moves, and the selection is moved to its new row if it is
    // still listed.
    if (const QUuid follow = std::exchange(m_follow, QUuid()); !follow.isNull()) {
        const auto found = std::find_if(m_filtered.cbegin(), m_filtered.cend(), [&](const HistoryItem &item) { return item.id == follow; });
        if (found != m_filtered.cend())
            assignSelectedIndex(int(found - m_filtered.cbegin()));
    }
    clampSelection();
    refreshPreview();
}

void OverlayViewModel::move(int step)
{
    const int count = int(m_filtered.size());
    if (count == 0)
        return;
    // Wraps around at both ends: with 5 rows, index 0 and step −1 give (0 − 1 + 5) % 5 = 4.
    setSelectedIndex((m_selectedIndex + step + count) % count);
}

void OverlayViewModel::pasteIndex(int index)
{
    if (index < 0 || index >= m_filtered.size())
        return;
    setSelectedIndex(index);
    // A copy: carrying the request out changes the history, and with it this list.
    const HistoryItem item = m_filtered.at(index);
    Q_EMIT pasteRequested(item);
}

void OverlayViewModel::pasteSelection()
{
    if (const HistoryItem *selected = selectedItem()) {
        const HistoryItem item = *selected;
        Q_EMIT pasteRequested(item);
    }
}

void OverlayViewModel::deleteSelection()
{
    const HistoryItem *selected = selectedItem();
    if (!selected)
        return;
    const HistoryItem item = *selected;
    const QList<HistoryItem> &history = m_store.items();
    const auto place = std::find_if(history.cbegin(), history.cend(), [&](const HistoryItem &held) { return held.id == item.id; });
    // The image file goes with the record: its bytes are kept while the deletion can be undone.
    m_deleted = Deleted{item, place - history.cbegin(), m_store.imageData(item).value_or(QByteArray())};
    QString title = titleOf(item);
    // Long titles are cut to 39 characters plus an ellipsis, 40 in all.
    if (title.size() > 40)
        title = title.left(39) + QChar(0x2026);
    m_undoText = QStringLiteral("Deleted \u201c%1\u201d").arg(title);
    // The undo stays available until the timer fires, closed() runs, or another deletion replaces
    // it.
    m_undoExpiry.start();
    Q_EMIT deleteRequested(item);
    Q_EMIT undoTextChanged(m_undoText);
}

void OverlayViewModel::undoDelete()
{
    if (!m_deleted)
        return;
    // The record is moved out before dropUndo resets m_deleted.
    const Deleted deleted = std::move(*m_deleted);
    dropUndo();
    Q_EMIT restoreRequested(deleted.item, deleted.index, deleted.imageData);
}

void OverlayViewModel::dropUndo()
{
    m_undoExpiry.stop();
    m_deleted.reset();
    // Only a change from shown to hidden is announced.
    if (m_undoText.isEmpty())
        return;
    m_undoText.clear();
    Q_EMIT undoTextChanged(m_undoText);
}

// An empty list resets the selection to 0; a selection past the end moves to the last row, so 3
// rows with selection 5 give 2.
void OverlayViewModel::clampSelection()
{
    if (m_filtered.isEmpty())
        assignSelectedIndex(0);
    else if (m_selectedIndex >= m_filtered.size())
        assignSelectedIndex(int(m_filtered.size()) - 1);
}

void OverlayViewModel::togglePinSelection()
{
    const HistoryItem *selected = selectedItem();
    if (!selected)
        return;
    // The record moves into or out of the pinned rows; the selection goes with it.
    m_follow = selected->id;
    // The id is copied before the signal is emitted, because handling the signal may replace
    // m_filtered and leave selected dangling.
    const QUuid id = selected->id;
    Q_EMIT pinRequested(id, !selected->pinned);
}

void OverlayViewModel::refreshPreview()
{
    const HistoryItem *item = selectedItem();
    if (!item || item->kind != ClipKind::image) {
        showPicture({}, {});
        return;
    }
    // The same clip's picture is already shown, so nothing is done.
    if (item->id == m_previewId && !m_previewImage.isNull())
        return;
    // Decoded pictures are kept in a cache weighted by their byte size; a hit is shown at once.
    if (const QImage *cached = m_pictures.object(item->id)) {
        showPicture(item->id, *cached);
        return;
    }
    // Another clip's picture must not stand for this one while it is decoded.
    showPicture({}, {});
    // The selected clip goes to the front of the queue, ahead of thumbnails waiting to be decoded.
    decodeSoon(*item, true);
}

void OverlayViewModel::showPicture(const QUuid &id, const QImage &picture)
{
    // Comparing cache keys announces only a picture that is actually different; a null picture
    // also clears the id.
    const bool changed = picture.cacheKey() != m_previewImage.cacheKey();
    m_previewImage = picture;
    m_previewId = picture.isNull() ? QUuid() : id;
    if (changed)
        Q_EMIT previewImageChanged();
}

// Returns the cached thumbnail or queues a decode and returns null for now. A failed decode stores
// a null thumbnail, which is then returned without retrying.
QImage OverlayViewModel::thumbnailOf(const HistoryItem &item)
{
    if (item.kind != ClipKind::image)
        return {};
    const auto found = m_thumbnails.constFind(item.id);
    if (found != m_thumbnails.cend())
        return *found;
    decodeSoon(item, false);
    return {};
}

void OverlayViewModel::decodeSoon(const HistoryItem &item, bool first)
{
    // Removing the clip first means it is queued only once, at the chosen end of the queue.
    m_toDecode.removeIf([&](const HistoryItem &queued) { return queued.id == item.id; });
    if (first)
        m_toDecode.prepend(item);
    else
        m_toDecode.append(item);
    decodePictures();
}

namespace {

struct Decoded {
    QImage picture;
    QImage thumbnail;
};

} // namespace

QCoro::Task<> OverlayViewModel::decodePictures()
{
    // A call made while a loop is running only adds to m_toDecode; the running loop takes the new
    // item before it ends.
    if (m_decoding)
        co_return; // the running loop takes the new request too
    m_decoding = true;
    QPointer<OverlayViewModel> self(this);
    while (!m_toDecode.isEmpty()) {
        const HistoryItem item = m_toDecode.takeFirst();
        const std::optional<QByteArray> png = co_await m_store.imageDataLater(item);
        if (!self)
            co_return;
        auto decode = [png] {
            Decoded decoded;
            if (png)
                decoded.picture = QImage::fromData(*png);
            if (!decoded.picture.isNull())
                decoded.thumbnail = decoded.picture.scaled(thumbnailSide, thumbnailSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            return decoded;
        };
        const Decoded decoded = co_await runOn(&m_worker, std::move(decode));
        if (!self)
            co_return;
        // Only pictures that decoded are cached, with a cost of at least 1 even for an empty
        // picture.
        if (!decoded.picture.isNull())
            m_pictures.insert(item.id, new QImage(decoded.picture), std::max<qsizetype>(1, decoded.picture.sizeInBytes()));
        // The thumbnail is stored even when it is null, so thumbnailOf does not queue the same
        // clip again.
        m_thumbnails.insert(item.id, decoded.thumbnail);
        Q_EMIT thumbnailsChanged();
        // The picture is shown only if its clip is still the selected one when the decode
        // finishes.
        if (const HistoryItem *selected = selectedItem(); selected && selected->id == item.id)
            showPicture(item.id, decoded.picture);
    }
    m_decoding = false;
}

void OverlayViewModel::requestSearchFocus()
{
    // Each request carries a new value, so the view's takeFocus, which ignores a repeated token,
    // acts on every request.
    ++m_focusSearch;
    Q_EMIT focusSearchChanged(m_focusSearch);
}

const HistoryItem *OverlayViewModel::selectedItem() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= m_filtered.size())
        return nullptr;
    // The pointer points into m_filtered and stays valid only until that list is replaced.
    return &m_filtered.at(m_selectedIndex);
}

} // namespace tesmor
