#pragma once

#include "history/HistoryStore.h"

#include <QObject>

#include <optional>

class QMimeData;

namespace tesmor {

class ActiveWindow;
class Clipboard;

// Follows the clipboard's changes and hands every new clip made by another program to the history: an image (PNG, or another image type converted to PNG) before text, then plain text,
// then the first URL of a URL list. Skips Tesmor's own writes (the suppression mark), changes made
// while one of Tesmor's windows is in front, and clips a password manager marks as secret.
class ClipboardMonitor : public QObject {
    Q_OBJECT

public:
    // The most UTF-8 bytes a text the history keeps can take (four per character, at most): a
    // larger offer is not read at all.
    static constexpr qsizetype maxTextBytes = HistoryStore::maxTextLength * 4;

    // Tells `clipboard` to read no format larger than the history keeps.
    ClipboardMonitor(HistoryStore &store, Clipboard &clipboard, const ActiveWindow &activeWindow,
                     QObject *parent = nullptr);
    ~ClipboardMonitor() override;

    // Begins watching from the clipboard's current count: nothing copied before is recorded.
    // Calling it again restarts from the count of that moment.
    void start();
    bool isWatching() const { return m_watching; }

    // After a write of its own, Tesmor sets both to the clipboard's new count.
    quint64 lastChangeCount() const { return m_lastChangeCount; }
    void setLastChangeCount(quint64 count) { m_lastChangeCount = count; }
    void setSuppressUntilCount(quint64 count) { m_suppressUntilCount = count; }

    // One look at the counter; runs on the event loop after every change the clipboard reports, so
    // that a write of Tesmor's own is marked before its change is looked at.
    void tick();

private:
    void capture();
    bool captureImage(const QMimeData &data, const std::optional<SourceApp> &app);

    HistoryStore &m_store;
    Clipboard &m_clipboard;
    const ActiveWindow &m_activeWindow;
    quint64 m_lastChangeCount;
    std::optional<quint64> m_suppressUntilCount;
    bool m_watching = false;
};

// Puts Tesmor's own `data` on the clipboard (taking it over) and marks the change as Tesmor's, so
// that `monitor` (when there is one) does not record it as a new clip.
void writeOwnClip(Clipboard &clipboard, QMimeData *data, ClipboardMonitor *monitor);

// Puts `text` that Tesmor made (a link) on the clipboard and at the front of `store`'s history as
// a record of Tesmor's own; `deletionUrl` (where an upload can be deleted) is kept with it.
void copyOwnText(Clipboard &clipboard, ClipboardMonitor *monitor, HistoryStore &store, const QString &text,
                 const std::optional<QString> &deletionUrl = std::nullopt);

} // namespace tesmor
