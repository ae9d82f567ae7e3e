#pragma once

#include "history/HistoryStore.h"

#include <QObject>
#include <QTimer>

#include <optional>

class QMimeData;

namespace tesmor {

class ActiveWindow;
class Clipboard;

// Polls the clipboard's change counter and hands every new clip made by another program to the
// history: an image (PNG, or another image type converted to PNG) before text, then plain text,
// then the first URL of a URL list. Skips Tesmor's own writes (the suppression mark), changes made
// while one of Tesmor's windows is in front, and clips a password manager marks as secret.
class ClipboardMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr int pollIntervalMs = 350;

    ClipboardMonitor(HistoryStore &store, const Clipboard &clipboard, const ActiveWindow &activeWindow,
                     QObject *parent = nullptr);

    // Begins polling from the clipboard's current count: nothing copied before is recorded.
    // Calling it again restarts from the count of that moment.
    void start();
    bool isPolling() const { return m_timer.isActive(); }

    // After a write of its own, Tesmor sets both to the clipboard's new count.
    quint64 lastChangeCount() const { return m_lastChangeCount; }
    void setLastChangeCount(quint64 count) { m_lastChangeCount = count; }
    void setSuppressUntilCount(quint64 count) { m_suppressUntilCount = count; }

    // One poll; the timer calls it every pollIntervalMs.
    void tick();

private:
    void capture();
    bool captureImage(const QMimeData &data, const std::optional<SourceApp> &app);

    HistoryStore &m_store;
    const Clipboard &m_clipboard;
    const ActiveWindow &m_activeWindow;
    quint64 m_lastChangeCount;
    std::optional<quint64> m_suppressUntilCount;
    QTimer m_timer;
};

// Puts Tesmor's own `data` on the clipboard (taking it over) and marks the change as Tesmor's, so
// that `monitor` (when there is one) does not record it as a new clip.
void writeOwnClip(Clipboard &clipboard, QMimeData *data, ClipboardMonitor *monitor);

} // namespace tesmor
