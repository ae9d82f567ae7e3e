#pragma once

// A storage service in memory for the browser's unit tests: every client made for it records its
// calls in one log, answers listings the test set up, fails the operations the test names, and
// honours progress and cancel like the real clients. Each client has a serial worker of its own,
// as the FTP and SFTP clients do, so a held transfer blocks everything else on its connection.
#include "async/SerialQueue.h"
#include "browser/FileBrowserModel.h"
#include "crypto/VaultKey.h"
#include "storage/SiteStore.h"
#include "storage/StorageClient.h"
#include "storage/StorageError.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class FakeStorage {
public:
    // "list /docs" -> items of /docs
    QHash<QString, QList<tesmor::RemoteItem>> listings;
    // "download /b.txt" -> error text the operation throws
    QHash<QString, QString> failures;
    // A server key every new client puts to the approval before connecting; empty: none.
    QString newHostKeyType;
    std::optional<tesmor::CertificateFacts> newCertificate; // makes that key a TLS certificate
    // Transfers wait for a permit of `release` (reporting progress meanwhile) while this is set.
    bool holdTransfers = false;
    QSemaphore release;
    QSemaphore transferStarted;
    int clientsMade = 0;

    // The log of calls outlives the service: a client the model let go may still say goodbye on
    // its worker after the test has ended.
    struct CallLog {
        mutable QMutex mutex;
        QStringList calls;
        QHash<QString, QByteArray> uploaded; // the bytes of the last upload to each path
        void record(const QString &call)
        {
            QMutexLocker lock(&mutex);
            calls.append(call);
        }
    };

    QStringList calls() const
    {
        QMutexLocker lock(&m_log->mutex);
        return m_log->calls;
    }
    void record(const QString &call) { m_log->record(call); }
    void failIfAsked(const QString &call)
    {
        record(call);
        QMutexLocker lock(&m_log->mutex);
        if (failures.contains(call))
            throw tesmor::StorageError(failures.value(call));
    }
    std::shared_ptr<CallLog> log() const { return m_log; }
    QByteArray uploaded(const QString &remotePath) const
    {
        QMutexLocker lock(&m_log->mutex);
        return m_log->uploaded.value(remotePath);
    }

    tesmor::FileBrowserModel::ClientMaker maker();

private:
    std::shared_ptr<CallLog> m_log = std::make_shared<CallLog>();
};

class FakeClient final : public tesmor::StorageClient {
public:
    FakeClient(FakeStorage &storage, tesmor::HostKeyApproval approve)
        : m_storage(storage), m_log(storage.log()), m_approve(std::move(approve))
    {
    }

    void connect() override
    {
        if (!m_storage.newHostKeyType.isEmpty()
            && !m_approve(tesmor::NewHostKey{QStringLiteral("[127.0.0.1]:2222"), m_storage.newHostKeyType,
                                             QStringLiteral("SHA256:abc"), m_storage.newCertificate}))
            throw tesmor::StorageError(QStringLiteral("Host key not trusted"));
        m_storage.failIfAsked(QStringLiteral("connect"));
    }
    void disconnect() noexcept override { m_log->record(QStringLiteral("disconnect")); }
    QList<tesmor::RemoteItem> list(const QString &path) override
    {
        m_storage.failIfAsked(QStringLiteral("list ") + path);
        return m_storage.listings.value(QStringLiteral("list ") + path);
    }
    void download(const QString &remotePath, const QString &localPath, const tesmor::TransferControl &control) override
    {
        m_storage.failIfAsked(QStringLiteral("download ") + remotePath);
        move(control);
        QFile file(localPath);
        if (!file.open(QIODevice::WriteOnly))
            throw tesmor::StorageError(QStringLiteral("Cannot write ") + localPath);
        file.write("content of " + remotePath.toUtf8());
    }
    void upload(const QString &localPath, const QString &remotePath, const tesmor::TransferControl &control) override
    {
        m_storage.failIfAsked(QStringLiteral("upload ") + localPath + QStringLiteral(" -> ") + remotePath);
        move(control);
        // Tests of the rules name local files that need not exist: only real ones leave bytes.
        QFile file(localPath);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray bytes = file.readAll();
        QMutexLocker lock(&m_log->mutex);
        m_log->uploaded.insert(remotePath, bytes);
    }
    void resumeDownload(const QString &remotePath, const QString &localPath, const tesmor::TransferControl &control) override
    {
        m_log->record(QStringLiteral("resume"));
        download(remotePath, localPath, control);
    }
    void resumeUpload(const QString &localPath, const QString &remotePath, const tesmor::TransferControl &control) override
    {
        m_log->record(QStringLiteral("resume"));
        upload(localPath, remotePath, control);
    }
    void chmod(const QString &path, int mode) override
    {
        m_storage.failIfAsked(QStringLiteral("chmod %1 ").arg(mode, 0, 8) + path);
    }
    void remove(const QString &path, bool isDir) override
    {
        m_storage.failIfAsked(QStringLiteral("remove ") + path + (isDir ? QStringLiteral("/") : QString()));
    }
    void mkdir(const QString &path) override { m_storage.failIfAsked(QStringLiteral("mkdir ") + path); }
    void rename(const QString &from, const QString &to) override
    {
        m_storage.failIfAsked(QStringLiteral("rename ") + from + QStringLiteral(" -> ") + to);
    }
    QThreadPool *worker() override { return m_worker.pool(); }

private:
    // 100 bytes in steps of 10; a held transfer keeps reporting until released or cancelled.
    void move(const tesmor::TransferControl &control)
    {
        control.progress(10, 100);
        if (m_storage.holdTransfers) {
            m_storage.transferStarted.release();
            while (!m_storage.release.tryAcquire(1, 5))
                control.progress(50, 100);
        }
        control.progress(100, 100);
    }

    FakeStorage &m_storage;
    std::shared_ptr<FakeStorage::CallLog> m_log;
    tesmor::HostKeyApproval m_approve;
    tesmor::SerialQueue m_worker;
};

inline tesmor::FileBrowserModel::ClientMaker FakeStorage::maker()
{
    return [this](const tesmor::StorageSite &, tesmor::HostKeyApproval approve, tesmor::LoginPrompt) {
        ++clientsMade;
        return std::make_shared<FakeClient>(*this, std::move(approve));
    };
}

// What a browser under test stands on: a home folder, a site store of its own and the fake service.
struct BrowserWorkspace {
    QTemporaryDir home;
    QTemporaryDir data;
    tesmor::VaultKey key = tesmor::VaultKey::generate();
    tesmor::SiteStore sites{data.path(), [this] { return std::optional<tesmor::VaultKey>(key); }};
    FakeStorage storage;
};
