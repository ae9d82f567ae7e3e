#pragma once

#include "async/SerialQueue.h"
#include "history/HistoryItem.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <optional>

namespace tesmor {

class UnlockGate;

// The application that was in front when a clip was taken.
struct SourceApp {
    QString bundleId;
    QString appName;
};

// The clipboard history: at most 100 records, newest first, sealed into vault.enc with the key the
// gate holds; one sealed file per image under images/. Used from the UI thread only; every file
// write and deletion runs on one disk worker, in the order it was asked for.
class HistoryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tesmor::HistoryItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    static constexpr int maxItems = 100;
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
    // Empties the history; an empty history is left as it is, unwritten.
    void clearAll();
    std::optional<QByteArray> imageData(const HistoryItem &item);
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
    void prune();
    void moveToFront(qsizetype index);
    void writeImageFile(const QString &filename, const QByteArray &png);
    void deleteImageFiles(const QStringList &filenames);
    void setStatusText(const QString &text);
    QString vaultPath() const;
    QString imagePath(const QString &filename) const;
    bool canWrite() const;

    QString m_root;
    std::unique_ptr<UnlockGate> m_gate;
    SerialQueue m_disk;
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
