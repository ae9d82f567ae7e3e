#pragma once

#include "async/SerialQueue.h"
#include "history/HistoryItem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

class QSettings;

namespace tesmor {

class UnlockGate;
class VaultFile;

// How much history is kept: at most `limit` clips besides the pinned ones, none older than `days`
// days (0: no age limit). Pinned clips are kept whatever their number and age.
struct HistoryRetention {
    static constexpr int defaultLimit = 100;
    static constexpr int minLimit = 10;
    static constexpr int maxLimit = 10'000;
    static constexpr const char *limitSetting = "tesmor.historyLimit";
    static constexpr const char *daysSetting = "tesmor.historyDays";

    int limit = defaultLimit;
    int days = 0;

    // The two settings; a value that is missing, not a number or out of range gives the default.
    static HistoryRetention fromSettings(const QSettings &settings);
    bool operator==(const HistoryRetention &) const = default;
};

// The application that was in front when a clip was taken.
struct SourceApp {
    QString bundleId;
    QString appName;
};

// The clipboard history: the pinned records in the order they were pinned, then the others newest
// first, as many as the retention keeps; sealed into vault.enc and its change log (VaultFile) with
// the key the gate holds; one sealed file per image under images/. Used from the UI thread only;
// every file write and deletion runs on one disk worker, in the order it was asked for.
class HistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tesmor::HistoryItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    static constexpr int maxPending = 100;
    static constexpr qsizetype maxTextLength = 1'000'000;
    static constexpr qsizetype maxImageBytes = 26'214'400;

    // `dataRoot` is the folder of vault.enc and images/; the store takes the gate over.
    HistoryStore(const QString &dataRoot, UnlockGate *gate, QObject *parent = nullptr);
    ~HistoryStore() override;

    const QList<HistoryItem> &items() const { return m_items; }
    bool isUnlocked() const { return m_isUnlocked; }
    QString statusText() const { return m_statusText; }
    UnlockGate &gate() const { return *m_gate; }
    QString dataRoot() const { return m_root; }

    // Unlocks through the gate, then loads the vault on the disk worker and adds the clips taken
    // while locked (and while loading). A call made while another is under way waits for that one
    // instead of loading a second time.
    QCoro::Task<> unlockOnLaunch();

    bool promoteIfDuplicate(const QString &hash);
    void addText(const QString &text, const std::optional<SourceApp> &app, const QString &hash,
                 const std::optional<QString> &deletionUrl = std::nullopt);
    void addImage(const QByteArray &png, int width, int height, const std::optional<SourceApp> &app,
                  const QString &hash);
    void touch(const HistoryItem &item);
    void remove(const HistoryItem &item);
    // Puts a removed record back at `index` (or last, when the history has grown shorter) with its
    // image bytes; nothing when a record of the same content is in the history again.
    void restore(const HistoryItem &item, qsizetype index, const QByteArray &imageData);
    // Removes every clip but the pinned ones, or every one with `includingPinned`; a history with
    // nothing to remove is left as it is, unwritten.
    void clearAll(bool includingPinned = false);
    // Pins a record (it goes last among the pinned) or unpins it (it goes back among the others by
    // its time). False when no record has that id.
    bool setPinned(const QUuid &id, bool pinned);
    // Applies a new size and age limit at once: what they no longer keep is removed, pinned clips
    // excepted. Also called by the store itself as clips age.
    void setRetention(HistoryRetention retention);
    HistoryRetention retention() const { return m_retention; }
    // Records pinned, which lead `items`.
    qsizetype pinnedCount() const;
    std::optional<QByteArray> imageData(const HistoryItem &item);
    // The same, read and opened on the disk worker (after the writes queued before it), so the UI
    // thread never waits for a large picture.
    QCoro::Task<std::optional<QByteArray>> imageDataLater(HistoryItem item);
    // Writes the whole list; with `sync` waits until it and every earlier disk task are done.
    void persist(bool sync);
    // Resumes once every disk task asked for so far is done, without blocking the thread.
    QCoro::Task<> written();
    // Drops the decrypted records from memory and locks the gate: the next use unlocks and loads
    // again, asking for the person's presence as at boot. Writes already asked for still happen.
    // Nothing while an unlock is under way (the person is at the keyboard).
    void lock();

    // The vault has been read into `items` (or found missing or unreadable): the history is usable.
    bool isLoaded() const { return m_loaded; }
    int pendingCount() const { return int(m_pending.size()); }

Q_SIGNALS:
    void itemsChanged();
    void isUnlockedChanged(bool isUnlocked);
    void statusTextChanged(const QString &statusText);
    void unlockFinished();

private:
    struct PendingClip {
        HistoryItem item;
        QByteArray imageData;
    };

    void ingest(PendingClip clip);
    QCoro::Task<> loadVault();
    // Drops the unpinned records beyond the limit or older than the age limit; true when any went.
    bool prune();
    // Where an unpinned record of time `createdAt` belongs: among the others, newest first, after
    // those of the same time.
    qsizetype unpinnedPlace(const QDateTime &createdAt) const;
    void moveToFront(qsizetype index);
    void writeImageFile(const QString &filename, const QByteArray &png);
    void deleteImageFiles(const QStringList &filenames);
    void setStatusText(const QString &text);
    QString imagePath(const QString &filename) const;
    bool canWrite() const;

    QString m_root;
    std::unique_ptr<UnlockGate> m_gate;
    SerialQueue m_disk;
    std::shared_ptr<VaultFile> m_vault; // used on the disk worker only
    HistoryRetention m_retention;
    QTimer m_ageCheck;
    QList<HistoryItem> m_items;
    bool m_isUnlocked = false;
    QString m_statusText;
    QList<PendingClip> m_pending;
    QHash<QString, QByteArray> m_imageCache;
    bool m_unlocking = false;
    bool m_loaded = false;
    bool m_vaultUnreadable = false; // moved aside before the next write replaces it
    // Number of the newest queued vault write: an older write still waiting in the queue has
    // nothing left to say and skips itself.
    std::shared_ptr<std::atomic<quint64>> m_latestWrite = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace tesmor
