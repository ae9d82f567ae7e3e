#pragma once

#include "history/HistoryStore.h"
#include "platform/ActiveWindow.h"

#include <QObject>

#include <optional>

class QMimeData;
class QSettings;

namespace tesmor {

class Clipboard;

// Follows the clipboard's changes and hands every new clip made by another program to the history: an image (PNG, or another image type converted to PNG) before text, then plain text,
// then the first URL of a URL list; with recordPrimarySelectionKey set, the primary selection's
// settled changes too. Skips Tesmor's own writes (the suppression mark), changes made
// while one of Tesmor's windows is in front, clips a password manager marks as secret, and (without
// reading them) clips offered while an ignored application is in front.
class ClipboardMonitor : public QObject {
    Q_OBJECT

public:
    // The most UTF-8 bytes a text the history keeps can take (four per character, at most): a
    // larger offer is not read at all.
    static constexpr qsizetype maxTextBytes = HistoryStore::maxTextLength * 4;

    // The applications whose clips are never read (desktop ids, X11 window classes, Wayland app
    // ids), and whether image clips are recorded at all.
    static const QString ignoreAppsKey;
    static const QString recordImagesKey;
    // Whether the primary selection (text selected anywhere) is recorded too; off by default.
    static const QString recordPrimarySelectionKey;
    // The ignored applications while the setting is absent: the common password managers.
    static QStringList defaultIgnoredApps();
    // Whether `window` belongs to one of `apps`: an entry matches the window's desktop id with or
    // without ".desktop", that id's last dotted part, or the application's name; case aside.
    static bool isIgnored(const QStringList &apps, const FrontWindow &window);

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

    // Where ignoreAppsKey, recordImagesKey and recordPrimarySelectionKey are read, at each change; without it the defaults apply.
    void setSettings(const QSettings *settings) { m_settings = settings; }

private:
    void captureClipboard();
    void captureSelection();
    bool recordsSelection() const;
    // Whether a clip offered while `front` is in front may be read: not from Tesmor's own
    // windows nor from an ignored application.
    bool mayReadFrom(const std::optional<FrontWindow> &front) const;
    // Whether the application in front is one whose clips are never read.
    bool frontIsIgnored(const std::optional<FrontWindow> &front) const;
    // Records the clip `data` holds (an image before text); the content hash of what was
    // recorded, nullopt when nothing was.
    std::optional<QString> record(const QMimeData *data, const std::optional<FrontWindow> &front);
    std::optional<QString> captureImage(const QMimeData &data, const std::optional<SourceApp> &app);
    // When the program that offered the clip just recorded has quit (the clipboard is left
    // empty), Tesmor offers that clip itself, so that it can still be pasted.
    bool serveRecordedClip(const QMimeData *data, const QString &recordedHash);

    HistoryStore &m_store;
    Clipboard &m_clipboard;
    const ActiveWindow &m_activeWindow;
    const QSettings *m_settings = nullptr;
    quint64 m_lastChangeCount;
    quint64 m_lastSelectionCount;
    std::optional<quint64> m_suppressUntilCount;
    std::optional<QString> m_recordedHash; // of the clip the current owner offers, once recorded
    bool m_watching = false;
};

// The record as clipboard contents: its text, or its PNG bytes together with the decoded picture
// (nothing when the image's bytes cannot be read).
QMimeData *clipboardDataOf(const HistoryItem &item, HistoryStore &store);

// Puts Tesmor's own `data` on the clipboard (taking it over) and marks the change as Tesmor's, so
// that `monitor` (when there is one) does not record it as a new clip.
void writeOwnClip(Clipboard &clipboard, QMimeData *data, ClipboardMonitor *monitor);

// Puts `text` that Tesmor made (a link) on the clipboard and at the front of `store`'s history as
// a record of Tesmor's own; `deletionUrl` (where an upload can be deleted) is kept with it.
void copyOwnText(Clipboard &clipboard, ClipboardMonitor *monitor, HistoryStore &store, const QString &text,
                 const std::optional<QString> &deletionUrl = std::nullopt);

} // namespace tesmor
