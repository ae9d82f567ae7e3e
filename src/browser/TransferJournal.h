#pragma once

#include "async/SerialQueue.h"
#include "crypto/VaultKey.h"
#include "storage/SealedFile.h"
#include "storage/StorageModel.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

// A transfer that had not ended when the browser last stopped: what it takes to run it again.
// Nothing secret: the site by its id (and its name then, for the list), the two paths and the
// file's size.
struct InterruptedTransfer {
    QUuid id;
    TransferKind kind = TransferKind::upload;
    QUuid siteId;
    QString siteName;
    QString remotePath;
    QString localPath;
    qint64 size = -1; // of the file sent; -1 while unknown

    // The name the transfer list shows: the file's own, at the end of its destination.
    QString name() const;
    bool operator==(const InterruptedTransfer &) const = default;
};

// The transfers that have not ended (running or waiting), remembered in `transfers.enc` in the
// data root, sealed with the key of the saved sites, so that the next run of the browser can
// offer those an exit or a crash interrupted. The earlier run's list is read once (load()); from
// then on the file holds what is left of it and the transfers of this run. Writes go to a worker
// of their own, a burst of changes as one write. Used from the UI thread.
class TransferJournal : public QObject {
    Q_OBJECT

public:
    using KeySource = std::function<std::optional<VaultKey>()>; // nullopt while locked

    TransferJournal(const QString &dataRoot, KeySource key, QObject *parent = nullptr);
    ~TransferJournal() override; // after the last write

    // Reads the earlier run's list unless it was read already or the key is not available. A file
    // the key does not open, or whose content is not a list of transfers, is renamed aside (never
    // overwritten) and the text for the user returned; empty when all went well.
    QString load();
    bool isLoaded() const { return m_loaded; }
    QString filePath() const { return m_file.path(); }

    // The earlier run's transfers, not yet resumed or removed.
    const QList<InterruptedTransfer> &interrupted() const { return m_interrupted; }
    // Takes one of them off the list (to resume it, or for good); nullopt when none has the id.
    std::optional<InterruptedTransfer> takeInterrupted(const QUuid &id);

    // A transfer of this run that has not ended, added or updated by its id.
    void remember(const InterruptedTransfer &transfer);
    // One that ended, whichever way.
    void forget(const QUuid &id);

    // The local files of interrupted downloads in the journal of `dataRoot`, whose temporary files
    // wait to be continued. Reads the file: call it off the UI thread.
    static QStringList waitingDownloads(const QString &dataRoot, const VaultKey &key);

    static QByteArray encode(const QList<InterruptedTransfer> &transfers);
    // Throws StorageError when the text is not a list of transfers.
    static QList<InterruptedTransfer> decode(const QByteArray &json);

Q_SIGNALS:
    void interruptedChanged();

private:
    struct Pending;

    // Writes the lists once the current burst of changes is over.
    void save();
    void write();

    const SealedFile<QList<InterruptedTransfer>> m_file;
    const KeySource m_key;
    bool m_loaded = false;
    bool m_writeDue = false;
    std::optional<VaultKey> m_writeKey;
    QList<InterruptedTransfer> m_interrupted;
    QList<InterruptedTransfer> m_running;
    std::shared_ptr<Pending> m_pending;
    SerialQueue m_disk;
};

} // namespace tesmor
