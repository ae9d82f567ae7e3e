// An upload larger than S3 takes in one PUT, through the S3 client to s3rver behind the verifying
// proxy (tests/peers/s3.sh). Its own test program: it moves over 5 GiB and runs beside the others.
#include "storage/StorageError.h"
#include "storage/clients/ObjectStoreTesting.h"
#include "storage/clients/s3/S3TestPeer.h"
#include "storage/clients/s3/UriEncoding.h"
#include "support/Peers.h"

#include <QCryptographicHash>
#include <QFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <thread>

using namespace tesmor;
using namespace ObjectStoreTesting;

namespace {

constexpr qint64 kMebibyte = 1024 * 1024;

QByteArray md5OfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray buffer(4 * kMebibyte, Qt::Uninitialized);
    for (qint64 got; (got = file.read(buffer.data(), buffer.size())) > 0;)
        md5.addData(QByteArrayView(buffer.constData(), got));
    return md5.result().toHex();
}

} // namespace

class S3LargeUploadTest : public QObject {
    Q_OBJECT

    S3TestPeer m_peer;
    QTemporaryDir m_local;

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_S3_ENDPOINT", endpoint);
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_peer = S3TestPeer::fromEnvironment(endpoint, caFile);
        QVERIFY(m_local.isValid());
    }

    // Beyond the 5 GiB that S3 takes in one PUT (the proxy refuses more, as S3 does), only a
    // multipart upload stores a file. The file is sparse, so the test writes almost nothing
    // itself, but every byte travels. Markers straddling part boundaries (also the 4 GiB one,
    // where a 32-bit offset would wrap) and ending the file are read back by range; s3rver's
    // ETag of a completed upload is the MD5 of all its bytes, compared with the file's.
    // 8 GiB, a size people do keep (a disk image, a video): s3rver's own work (it stores every
    // part, then reads them back and writes the object again) makes each GiB cost the test run
    // about 20 s.
    void largerThanOnePutAllows()
    {
        constexpr qint64 size = 8 * 1024 * kMebibyte;
        // The peer holds the parts and the object at once; a full disk is the machine's limit, not
        // a fault of the client.
        const QStorageInfo peerDisk(qEnvironmentVariable("TESMOR_S3RVER_DATA"));
        if (peerDisk.isValid() && peerDisk.bytesAvailable() < 2 * size + 1024 * kMebibyte)
            QSKIP(qPrintable(QStringLiteral("needs %1 GiB free where the S3 peer keeps its data; %2 GiB are")
                                 .arg((2 * size + 1024 * kMebibyte) / (1024 * kMebibyte))
                                 .arg(peerDisk.bytesAvailable() / (1024 * kMebibyte))));
        const QString path = m_local.filePath(QStringLiteral("sparse"));
        QList<std::pair<qint64, QByteArray>> markers;
        for (const qint64 offset : {qint64(0), 8 * kMebibyte - 16, 4096 * kMebibyte - 16, 5120 * kMebibyte - 16, size - 32})
            markers.append({offset, QByteArray::number(offset, 16).leftJustified(32, '#')});
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(size));
            for (const auto &[offset, text] : markers)
                QVERIFY(file.seek(offset) && file.write(text) == text.size());
        }
        const auto removeLocal = qScopeGuard([&path] { QFile::remove(path); });
        const QString folder = QStringLiteral("large-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString remote = folder + QStringLiteral("/sparse");

        // As one PUT it is refused before its body is sent.
        ObjectStoreOptions whole;
        whole.partThreshold = 2 * size;
        QCOMPARE(storageErrorOf([&] { m_peer.client(m_peer.bucket, whole)->upload(path, remote); }),
                 QStringLiteral("Your proposed upload exceeds the maximum allowed size"));

        ObjectStoreOptions parted;
        parted.partThreshold = 16 * kMebibyte;
        auto s3 = m_peer.client(m_peer.bucket, parted);
        const auto removeRemote = qScopeGuard([&] {
            try {
                s3->remove(remote, false);
            } catch (const std::exception &error) {
                qWarning("could not remove %s: %s", qPrintable(remote), error.what());
            }
        });
        QByteArray fileMd5;
        {
            std::thread hashing([&] { fileMd5 = md5OfFile(path); }); // meanwhile: the peer is the slower side
            const auto joined = qScopeGuard([&hashing] { hashing.join(); });
            s3->upload(path, remote);
        }

        const QList<RemoteItem> listed = s3->list(folder);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].size, size);
        const QByteArray key = '/' + UriEncoding::encodePath(remote);
        QCOMPARE(m_peer.sendToBucket("HEAD", key).header("ETag"), '"' + fileMd5 + '"');
        for (const auto &[offset, text] : markers) {
            const QByteArray range = "bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + text.size() - 1);
            const HttpResponse answer = m_peer.sendToBucket("GET", key, {{"Range", range}});
            QCOMPARE(answer.status, 206);
            QCOMPARE(answer.body, text);
        }
        QVERIFY(!m_peer.unfinishedUploads(folder).contains(QLatin1String("<Upload>")));
    }
};

QTEST_GUILESS_MAIN(S3LargeUploadTest)
#include "tst_s3largeupload.moc"
