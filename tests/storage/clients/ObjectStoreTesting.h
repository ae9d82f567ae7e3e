#pragma once

// Helpers of the S3 and Azure client tests.
#include "storage/StorageClient.h"
#include "storage/StorageError.h"
#include "storage/StorageModel.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QStringList>
#include <QTest>

namespace ObjectStoreTesting {

inline void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
    return data;
}

inline QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// A transfer's control that keeps every progress report; with `cancelOnceMoving`, it cancels the
// transfer at the first report of bytes moved (after the first part of a parted upload).
struct RecordingControl {
    QList<qint64> reported;
    bool cancelOnceMoving = false;
    tesmor::TransferControl control{[this](qint64 done, qint64) {
        reported.append(done);
        if (cancelOnceMoving && done > 0)
            control.cancel();
    }};
};

// Uploads `size` random bytes from `localFolder` to `remote` through `client` with a recording
// control, downloads them again and checks they came back whole; `reported` gets the progress.
inline void roundTripWithProgress(tesmor::StorageClient &client, const QString &localFolder, const QString &remote, qsizetype size,
                                  QList<qint64> *reported)
{
    const QByteArray data = randomBytes(size);
    const QString up = localFolder + QStringLiteral("/round-trip");
    const QString down = localFolder + QStringLiteral("/round-trip-down");
    writeFile(up, data);
    RecordingControl recording;
    client.upload(up, remote, recording.control);
    client.download(remote, down);
    QVERIFY(sha256(readFile(down)) == sha256(data));
    *reported = recording.reported;
}

// Names as listed, folders marked with a trailing "/".
inline QStringList names(const QList<tesmor::RemoteItem> &items)
{
    QStringList result;
    for (const tesmor::RemoteItem &item : items)
        result.append(item.isDir ? item.name + QLatin1Char('/') : item.name);
    return result;
}

// A site of the S3 peer (tests/peers/s3.sh) or of the Azure peer (tests/peers/azurite.sh), in
// the bucket or container the peer made, from the variables the peer exports.
inline tesmor::StorageSite peerSite(tesmor::StorageKind kind)
{
    const bool azure = kind == tesmor::StorageKind::azure;
    const auto variable = [azure](const char *s3, const char *azurite) { return qEnvironmentVariable(azure ? azurite : s3); };
    tesmor::StorageSite site = tesmor::StorageSite::blank(kind);
    site.host = variable("TESMOR_S3_ENDPOINT", "TESMOR_AZURE_ENDPOINT");
    site.username = variable("TESMOR_S3_ACCESS_KEY", "TESMOR_AZURE_ACCOUNT");
    site.secret = variable("TESMOR_S3_SECRET_KEY", "TESMOR_AZURE_KEY");
    site.bucket = variable("TESMOR_S3_BUCKET", "TESMOR_AZURE_CONTAINER");
    return site;
}

// The message of the StorageError `operation` throws.
template<typename Operation>
QString storageErrorOf(Operation operation)
{
    try {
        operation();
    } catch (const tesmor::StorageError &error) {
        return error.message();
    }
    return QStringLiteral("<no StorageError>");
}

} // namespace ObjectStoreTesting
