#pragma once

#include "browser/TransferQueue.h"
#include "storage/FolderTree.h"
#include "storage/StorageClient.h"
#include "storage/StorageModel.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace tesmor {

// One chosen entry of an upload or a download: a file, or a folder that goes whole.
struct BatchItem {
    QString name;       // as the job shows it
    QString targetName; // what it is called at the target; empty: a name that would leave the folder
    QString path; // where it is read from: a local path (upload) or the site's path (download)
    bool isDir = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
};

// What is already where a file of a batch would go.
struct TargetFacts {
    bool isDir = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
};

// The side files of a batch go to: the site's folder (upload) or a local one (download). Paths
// are relative to that folder, "/"-separated.
class BatchTarget {
public:
    virtual ~BatchTarget() = default;
    // Looks at the folder before anything moves; throws when it cannot be looked into.
    virtual QCoro::Task<> prepare() = 0;
    // Whatever is at `relative` now; throws when that cannot be found out.
    virtual QCoro::Task<std::optional<TargetFacts>> existing(QString relative) = 0;
    // Whether a name is in use in a folder existing() has already looked into (for "Keep both").
    virtual bool taken(const QString &relative) = 0;
    // Makes the folder; throws why it could not.
    virtual QCoro::Task<> makeFolder(QString relative) = 0;
    // A file now there (written by this batch).
    virtual void written(const QString &relative, const BatchItem &item) = 0;
    // The move of one file from `source` to `relative` on the transfer connection's worker.
    virtual TransferQueue::Move move(const QString &source, const QString &relative, bool resume) const = 0;
    // Walks a chosen folder of the other side, on `link`'s worker; each entry's `relative` is
    // what it becomes below the chosen folder's name.
    virtual QCoro::Task<QList<TreeEntry>> walk(QString folder, std::shared_ptr<const TransferControl> control) = 0;
};

// A site's folder as an upload's target: what it holds is listed once per folder when first asked;
// the first over `browsing`, any folder below over the transfer connection.
std::unique_ptr<BatchTarget> remoteTarget(std::shared_ptr<TransferLink> link, std::shared_ptr<StorageClient> browsing,
                                          const QString &folder);
// A local folder as a download's target. Names from the server stay inside it.
std::unique_ptr<BatchTarget> localTarget(std::shared_ptr<TransferLink> link, const QString &folder);

// One upload or download as the user asked for it.
struct BatchPlan {
    TransferKind kind = TransferKind::upload;
    QString siteName;
    bool canResume = false; // the site's client can continue this direction's transfers
    std::shared_ptr<TransferLink> link;
    QList<BatchItem> items;
    // Told of each file chosen by itself (not of folders) as it is listed and again once the name
    // it is written under is settled, so that it can be offered again after an exit.
    std::function<void(const QUuid &id, const BatchItem &item, const QString &targetName)> remember;
};

// Lists the batch's jobs and runs them in turn: each file settled against what is already at its
// target (the replace question, under one rule for the whole batch), each folder walked and moved
// as one job. Returns whether something failed. Runs on the UI thread; `queue` must outlive it.
QCoro::Task<bool> runBatch(TransferQueue &queue, BatchPlan plan, std::unique_ptr<BatchTarget> target);

// Whether a site of `kind` can continue an interrupted transfer of this direction.
bool resumes(StorageKind kind, TransferKind direction);

} // namespace tesmor
