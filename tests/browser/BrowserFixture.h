#pragma once

// The browser model over the fake service, and what its tests read back from it.
#include "FakeStorage.h"

#include "browser/FileBrowserModel.h"
#include "storage/DisplayName.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <memory>

using namespace tesmor;

inline RemoteItem remoteFile(const QString &folder, const QString &name)
{
    return RemoteItem{name, normalizeRemotePath(folder + QLatin1Char('/') + name), false, 100, std::nullopt};
}

inline RemoteItem remoteFolder(const QString &folder, const QString &name)
{
    return RemoteItem{name, normalizeRemotePath(folder + QLatin1Char('/') + name), true, 0, std::nullopt};
}

inline void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

inline QStringList localNames(const QList<LocalItem> &items)
{
    QStringList names;
    for (const LocalItem &item : items)
        names.append(item.isDir ? item.name + QLatin1Char('/') : item.name);
    return names;
}

inline QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QStringList jobTexts(const QList<TransferEntry> &jobs)
{
    QStringList texts;
    for (const TransferEntry &entry : jobs)
        texts.append(QStringLiteral("%1 %2: %3%4")
                         .arg(entry.job.kind == TransferKind::upload ? QStringLiteral("up") : QStringLiteral("down"),
                              entry.job.name, entry.job.status, entry.job.failed ? QStringLiteral(" (failed)") : QString()));
    return texts;
}

// A model over a fresh site store, a local folder of its own and the fake service.
struct Browser : BrowserWorkspace {
    std::unique_ptr<FileBrowserModel> model;

    Browser() = default;
    void start()
    {
        model = std::make_unique<FileBrowserModel>(sites, storage.maker(), home.path());
        QSignalSpy listed(model.get(), &FileBrowserModel::localItemsChanged);
        QVERIFY(listed.wait(30'000)); // a loaded machine may take a while
    }
    StorageSite save(StorageKind kind, const QString &name)
    {
        StorageSite site = StorageSite::blank(kind);
        site.name = name;
        sites.upsert(site);
        return site;
    }
    // Connects to a site of this kind; its starting folder lists `startItems`.
    void connectTo(StorageSite site, const QString &startPath, QList<RemoteItem> startItems = {})
    {
        storage.listings.insert(QStringLiteral("list ") + startPath, startItems);
        model->selectSite(site);
        QCoro::waitFor(model->connectSite());
        QVERIFY2(model->isConnected(), qPrintable(model->status()));
        QCOMPARE(model->remotePath(), startPath);
    }
};

