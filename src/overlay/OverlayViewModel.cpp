#include "overlay/OverlayViewModel.h"

#include "async/RunOn.h"
#include "history/HistoryStore.h"

#include <QPointer>

namespace tesmor {

OverlayViewModel::OverlayViewModel(HistoryStore &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
    m_worker.setMaxThreadCount(1);
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setInterval(0);
    connect(&m_nextSlice, &QTimer::timeout, this, &OverlayViewModel::continueFiltering);
    connect(&m_store, &HistoryStore::itemsChanged, this, &OverlayViewModel::historyChanged);
    historyChanged();
}

void OverlayViewModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    Q_EMIT queryChanged(m_query);
    assignSelectedIndex(0);
    refilter();
}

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

void OverlayViewModel::historyChanged()
{
    m_filter.forgetAllBut(m_store.items());
    refilter();
}

bool OverlayViewModel::searchTextsWanted() const
{
    return m_open || !m_query.trimmed().isEmpty();
}

void OverlayViewModel::opened()
{
    m_open = true;
    refilter();
}

void OverlayViewModel::closed()
{
    m_open = false;
    setQuery(QString());
    m_filter.forgetAllBut({});
}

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
    QPointer<OverlayViewModel> self(this);
    QList<HistoryItem> missing = m_filter.withoutSearchText(m_store.items());
    while (!missing.isEmpty()) {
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
        for (qsizetype i = 0; i < missing.size(); ++i)
            m_filter.learn(missing.at(i).id, texts.at(i));
        m_filter.forgetAllBut(m_store.items());
        missing = m_filter.withoutSearchText(m_store.items());
    }
    m_preparing = false;
    refilter();
}

void OverlayViewModel::refilter()
{
    if (searchTextsWanted() && needsPreparation())
        prepareSearchTexts();
    m_filter.start(m_store.items(), m_query);
    continueFiltering();
}

void OverlayViewModel::continueFiltering()
{
    if (m_preparing && !m_filter.isFinished())
        return; // run again once the search texts are ready
    if (!m_filter.advance(sliceBudget)) {
        // Let the window handle input and paint before the next slice.
        m_nextSlice.start();
        return;
    }
    m_nextSlice.stop();
    m_filtered = m_filter.result();
    Q_EMIT filteredChanged();
    clampSelection();
    refreshPreview();
}

void OverlayViewModel::move(int step)
{
    const int count = int(m_filtered.size());
    if (count == 0)
        return;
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
    if (const HistoryItem *selected = selectedItem()) {
        const HistoryItem item = *selected;
        Q_EMIT deleteRequested(item);
    }
}

void OverlayViewModel::clampSelection()
{
    if (m_filtered.isEmpty())
        assignSelectedIndex(0);
    else if (m_selectedIndex >= m_filtered.size())
        assignSelectedIndex(int(m_filtered.size()) - 1);
}

void OverlayViewModel::refreshPreview()
{
    const HistoryItem *item = selectedItem();
    if (item && item->kind == ClipKind::image && item->id == m_previewId && !m_previewImage.isNull())
        return;
    QImage image;
    if (item && item->kind == ClipKind::image) {
        if (const std::optional<QByteArray> png = m_store.imageData(*item))
            image = QImage::fromData(*png);
    }
    const bool changed = image.cacheKey() != m_previewImage.cacheKey();
    m_previewImage = image;
    m_previewId = image.isNull() ? QUuid() : item->id;
    if (changed)
        Q_EMIT previewImageChanged();
}

void OverlayViewModel::requestSearchFocus()
{
    ++m_focusSearch;
    Q_EMIT focusSearchChanged(m_focusSearch);
}

const HistoryItem *OverlayViewModel::selectedItem() const
{
    if (m_selectedIndex < 0 || m_selectedIndex >= m_filtered.size())
        return nullptr;
    return &m_filtered.at(m_selectedIndex);
}

} // namespace tesmor
