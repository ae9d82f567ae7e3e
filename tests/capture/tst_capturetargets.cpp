// Captures sent where tesmor.captureTarget says, against the real servers of the tests: saved S3
// and Azure sites (the link a stranger follows gives the very bytes), FTP and SFTP sites whose
// public URL a small HTTPS server of this test serves over the same folder, a custom uploader,
// the clipboard and a folder; and a picture whose upload fails is kept on this computer.
#include "CaptureBench.h"
#include "capture/CaptureTarget.h"
#include "net/HttpSession.h"
#include "storage/StorageFactory.h"
#include "support/Peers.h"
#include "support/TestImages.h"

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

using namespace tesmor;

namespace {

// Size of the generated test picture. Every test that decodes what was sent, kept or copied
// compares against it, so changing it moves all those expectations together.
const QSize picture(120, 90);
// Title expected last after any capture whose link reached the clipboard. Site, uploader and
// folder targets all end with it; the clipboard target ends with "Picture copied" instead.
const QString copied = QStringLiteral("Link copied");

// A static HTTPS server over `root` with the tests' server certificate, on a free port.
const char staticServer[] = "import functools, http.server, ssl, sys\n"
                            "root, cert, key = sys.argv[1:4]\n"
                            "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)\n"
                            "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
                            "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
                            "context.load_cert_chain(cert, key)\n"
                            "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
                            "print(server.server_address[1], flush=True)\n"
                            "server.serve_forever()\n";

// Gives the whole file, or an empty array when the file cannot be opened. A missing file therefore
// makes the later comparisons fail rather than stopping the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each test slot builds a fresh CaptureBench, points tesmor.captureTarget at one kind of
// destination and runs one capture. It then checks the titles shown, the clipboard, the history
// store and the files left behind.
class TestCaptureTargets : public QObject {
    Q_OBJECT

    QTemporaryDir m_tools;
    // Path of the test certificate authority, set in initTestCase. It feeds HTTPS fetches, storage
    // clients and the tesmor.caFile setting alike.
    QString m_caFile;
    // Prefix renewed by init before every test. It keeps the remote folders and endpoint records
    // of one test apart from those of other tests and runs on the same servers.
    QString m_run;

    // The bench with a region tool that takes the test picture and the given target; the sites
    // and uploaders it may send to.
    void configure(CaptureBench &bench, const QString &target, const QList<StorageSite> &sites = {},
                   const std::optional<CustomUploader> &uploader = std::nullopt) const
    {
        // The region tool is the shell script written in initTestCase. {file} becomes its first
        // argument, the path it copies the PNG to, so every capture yields the same picture
        // without anyone choosing a region.
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureCommand"), QStringLiteral("%1 {file}").arg(m_tools.filePath(QStringLiteral("tool"))));
        bench.machine.settings.setValue(QStringLiteral("tesmor.caFile"), m_caFile);
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureTarget"), target);
        // SFTP records the server's key in the data folder.
        const StorageFactory::Environment storage{m_tools.filePath(QStringLiteral("data")), m_caFile, {}, {}, {}};
        // Three lookups are given: the saved sites, a storage client per site, and a custom
        // uploader by name. The site list and the Environment are captured by value, so each
        // client uses the same data folder and CA file.
        bench.uploader.setDestinations(
            {[sites] { return sites; },
             [storage](const StorageSite &site) { return StorageFactory(storage).client(site); },
             [uploader](const QString &name) {
                 // Names match without regard to case, so "uploader:img host" finds "Img Host".
                 // Any other name, or no uploader at all, yields nullopt, which the "no such
                 // uploader" row relies on.
                 return uploader && uploader->name().compare(name, Qt::CaseInsensitive) == 0 ? uploader : std::nullopt;
             }});
    }

    // Sends a request for the link through a fresh HttpSession given m_caFile, so servers whose
    // certificates come from the test CA are reached. The caller checks status and body.
    HttpResponse fetch(const QString &link) const
    {
        HttpRequest request;
        request.url = link.toUtf8();
        return HttpSession({m_caFile}).send(request);
    }

    static StorageSite site(StorageKind kind, const char *host, const char *port, const char *user, const char *secret,
                            const char *bucket)
    {
        StorageSite made = StorageSite::blank(kind);
        made.id = QUuid::createUuid();
        made.name = QStringLiteral("Shots");
        made.host = *host ? qEnvironmentVariable(host) : QStringLiteral("127.0.0.1");
        if (*port)
            made.port = qEnvironmentVariableIntValue(port);
        made.username = qEnvironmentVariable(user);
        made.secret = qEnvironmentVariable(secret);
        made.tls = TlsMode::none; // the FTP peer speaks no TLS
        if (*bucket)
            made.bucket = qEnvironmentVariable(bucket);
        return made;
    }

private Q_SLOTS:
    // Runs once before all tests. It needs TESMOR_TEST_CA, then writes picture.png and an
    // executable tool script into m_tools.
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("TESMOR_TEST_CA", caFile);
        m_caFile = caFile;
        QFile png(m_tools.filePath(QStringLiteral("picture.png")));
        QVERIFY(png.open(QIODevice::WriteOnly));
        png.write(encodedTestImage("PNG", picture.width(), picture.height()));
        png.close();
        QFile tool(m_tools.filePath(QStringLiteral("tool")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        // The script copies the PNG to "$1", which is the {file} argument from
        // tesmor.captureCommand. The PNG path sits inside double quotes in the script.
        tool.write("#!/bin/sh\ncp \"" + png.fileName().toUtf8() + "\" \"$1\"\n");
        tool.close();
        // Owner execute permission is needed, or the capture command could not run the script.
        QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // "run-" plus the first 12 characters of a fresh UUID gives a short folder name that differs
    // per test.
    void init() { m_run = QStringLiteral("run-") + QUuid::createUuid().toString(QUuid::Id128).left(12); }

    // Object stores without a public URL: the presigned or SAS link gives the picture's exact
    // bytes (the copy kept in the save folder is what was sent), and into the folder asked for.
    void objectStoreSiteGivesASignedLink_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("s3") << int(StorageKind::s3) << QStringLiteral("TESMOR_S3_ENDPOINT");
        QTest::newRow("azure") << int(StorageKind::azure) << QStringLiteral("TESMOR_AZURE_ENDPOINT");
    }
    void objectStoreSiteGivesASignedLink()
    {
        QFETCH(int, kind);
        QFETCH(QString, endpoint);
        // A missing endpoint variable means the peer is absent. That is a skip normally, but a
        // failure when TESMOR_REQUIRE_PEERS is a nonzero integer, so a run that requires peers
        // cannot pass by skipping.
        if (qEnvironmentVariable(qPrintable(endpoint)).isEmpty()) {
            if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))
                QFAIL("the object store peer is not running");
            QSKIP("the object store peer is not running");
        }
        const bool azure = StorageKind(kind) == StorageKind::azure;
        // Azure takes account and key as username and secret; S3 takes its access and secret keys.
        // Both pass "" for port, so the site keeps the blank default.
        const StorageSite shots = azure ? site(StorageKind::azure, "TESMOR_AZURE_ENDPOINT", "", "TESMOR_AZURE_ACCOUNT", "TESMOR_AZURE_KEY",
                                               "TESMOR_AZURE_CONTAINER")
                                        : site(StorageKind::s3, "TESMOR_S3_ENDPOINT", "", "TESMOR_S3_ACCESS_KEY", "TESMOR_S3_SECRET_KEY",
                                               "TESMOR_S3_BUCKET");
        CaptureBench bench;
        QTemporaryDir kept;
        configure(bench, QStringLiteral("site:shots/%1/caps").arg(m_run), {shots});
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureSaveFolder"), kept.path());
        // Thirty minutes, which for S3 appears in the presigned link as X-Amz-Expires=1800 (30 ×
        // 60 seconds).
        bench.machine.settings.setValue(QStringLiteral("tesmor.linkExpiry"), QStringLiteral("30m"));
        QVERIFY(bench.captureAndWait());
        QCOMPARE(bench.titles().last(), copied);

        // Exactly one file must be in the save folder: the copy of what was uploaded.
        const QStringList keptFiles = QDir(kept.path()).entryList(QDir::Files);
        QCOMPARE(keptFiles.size(), 1);
        const QByteArray jpeg = readAll(kept.filePath(keptFiles.first()));
        // The kept file starts with the same JPEG signature the folder test expects for its
        // default format, so JPEG is used when no format is set.
        QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
        const QString link = bench.clipboard.contents()->text();
        // The locally kept name is the last path segment of the link, followed by the query string
        // that carries the signature.
        QVERIFY2(link.contains(QStringLiteral("/%1/caps/%2?").arg(m_run, keptFiles.first())), qPrintable(link));
        QVERIFY2(link.contains(azure ? QStringLiteral("sp=r") : QStringLiteral("X-Amz-Expires=1800")), qPrintable(link));
        const HttpResponse fetched = fetch(link);
        QCOMPARE(fetched.status, 200);
        // Comparing bytes with the kept copy shows the link serves exactly what was sent.
        QVERIFY(fetched.body == jpeg);
        // The newest history item holds the same link text as the clipboard.
        QCOMPARE(bench.store->items().first().textString(), link);
    }

    // File servers with a public URL: the link is that URL and the path below the starting
    // folder, and a web server over the same folder hands out the bytes sent. The folder's levels
    // that are missing are made; one that is there already is fine.
    void fileServerSiteWithPublicUrl_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("ftp") << int(StorageKind::ftp);
        QTest::newRow("sftp") << int(StorageKind::sftp);
    }
    void fileServerSiteWithPublicUrl()
    {
        QFETCH(int, kind);
        const bool ftp = StorageKind(kind) == StorageKind::ftp;
        // Each file server exposes its storage folder on disk through a variable, so the test can
        // read uploads straight from it.
        const QString root = qEnvironmentVariable(ftp ? "TESMOR_PYFTPDLIB_ROOT" : "TESMOR_SSHD_ROOT");
        if (root.isEmpty()) {
            if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))
                QFAIL("the file server peer is not running");
            QSKIP("the file server peer is not running");
        }
        StorageSite shots = ftp ? site(StorageKind::ftp, "", "TESMOR_PYFTPDLIB_PORT", "TESMOR_PYFTPDLIB_USER", "TESMOR_PYFTPDLIB_PASS", "")
                                : site(StorageKind::sftp, "", "TESMOR_SSHD_PORT", "TESMOR_SSHD_USER", "TESMOR_SSHD_PASS", "");
        // The site starts in a folder of its own, made by the server's own user; the web server
        // serves that folder.
        const QString start = root + QLatin1Char('/') + m_run;
        // FTP paths are taken from the server's root, hence "/<run>". SFTP sees the real file
        // system, hence the full path on disk.
        shots.initialPath = ftp ? QLatin1Char('/') + m_run : start;
        {
            // Scoped so the client is released before the capture starts. Only "caps" is made
            // here, so the capture must create june and 2nd and accept caps already being there.
            const std::shared_ptr<StorageClient> client = StorageFactory({m_tools.filePath(QStringLiteral("data")), m_caFile, {}, {}, {}}).client(shots);
            client->connect();
            client->mkdir(shots.initialPath);
            client->mkdir(shots.initialPath + QStringLiteral("/caps"));
            client->disconnect();
        }
        QProcess web;
        const QString certs = QFileInfo(m_caFile).absolutePath();
        // The script runs with -c, and the three arguments after it become sys.argv[1:4]: the
        // folder to serve, then the certificate and key, both taken from the CA file's folder.
        web.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(staticServer), start,
                                                certs + QStringLiteral("/server.pem"), certs + QStringLiteral("/server.key")});
        QVERIFY(web.waitForStarted());
        // The script prints its port, flushed, before serving. Waiting up to 20 seconds for that
        // line means the server listens before the link is fetched.
        QVERIFY(QTest::qWaitFor([&web] { return web.canReadLine(); }, 20'000));
        const int port = web.readLine().trimmed().toInt();
        // The trailing slash matters: the expected link is this URL followed directly by the path
        // below the start folder.
        shots.publicURL = QStringLiteral("https://localhost:%1/").arg(port);

        CaptureBench bench;
        configure(bench, QStringLiteral("site:Shots/caps/june/2nd"), {shots});
        // The name holds a space and '#', so the link's last segment must be percent-encoded.
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureName"), QStringLiteral("shot #{random}.{ext}"));
        QVERIFY(bench.captureAndWait());
        QCOMPARE(bench.titles().last(), copied);
        const QString folder = start + QStringLiteral("/caps/june/2nd");
        const QStringList sent = QDir(folder).entryList(QDir::Files);
        QCOMPARE(sent.size(), 1);
        const QString link = bench.clipboard.contents()->text();
        // QUrl::toPercentEncoding turns a space into %20 and '#' into %23. For example, "shot
        // #ab.jpg" would be expected as ".../caps/june/2nd/shot%20%23ab.jpg".
        QCOMPARE(link, shots.publicURL + QStringLiteral("caps/june/2nd/") + QString::fromLatin1(QUrl::toPercentEncoding(sent.first())));
        const HttpResponse fetched = fetch(link);
        // The server is stopped once the response is in hand. The checks that follow use only the
        // fetched copy and the file on disk.
        web.kill();
        web.waitForFinished();
        QCOMPARE(fetched.status, 200);
        // The body must equal the file on the server's disk, which ties the public URL to the
        // folder the upload wrote into.
        QVERIFY(fetched.body == readAll(folder + QLatin1Char('/') + sent.first()));
        QVERIFY(fetched.body.startsWith("\xFF\xD8\xFF"));
    }

    // A file server without a public URL gives no link: told before anything is selected or sent.
    void fileServerWithoutPublicUrlSendsNothing()
    {
        TESMOR_REQUIRE_PEER("TESMOR_PYFTPDLIB_ROOT", root);
        StorageSite shots = site(StorageKind::ftp, "", "TESMOR_PYFTPDLIB_PORT", "TESMOR_PYFTPDLIB_USER", "TESMOR_PYFTPDLIB_PASS", "");
        // The folder is made directly on disk, so the check below can show nothing was written
        // into it.
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + m_run));
        CaptureBench bench;
        configure(bench, QStringLiteral("site:Shots/") + m_run, {shots});
        QVERIFY(bench.captureAndWait());
        // Exactly one title is shown: the request for a public URL, with no "Link copied" after
        // it.
        QCOMPARE(bench.titles(), QStringList{QStringLiteral("Set a public URL for the site Shots")});
        QCOMPARE(QDir(root + QLatin1Char('/') + m_run).entryList(QDir::Files), QStringList());
        // A change count of 0 shows the clipboard was never written.
        QCOMPARE(bench.clipboard.changeCount(), quint64(0));
    }

    // Targets that name nothing usable say so before the person selects a region.
    void unusableTargetIsToldAtOnce_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown kind") << QStringLiteral("ftp://host") << QStringLiteral("tesmor.captureTarget \"ftp://host\" is none of");
        QTest::newRow("no such site") << QStringLiteral("site:Elsewhere") << QStringLiteral("No saved site is named Elsewhere");
        QTest::newRow("no such uploader") << QStringLiteral("uploader:Nobody") << QStringLiteral("No custom uploader is named Nobody");
    }
    void unusableTargetIsToldAtOnce()
    {
        QFETCH(QString, target);
        QFETCH(QString, message);
        CaptureBench bench;
        // No sites or uploader are given, so "site:Elsewhere" and "uploader:Nobody" find nothing.
        configure(bench, target);
        QVERIFY(bench.captureAndWait());
        // A single title: the error alone, with nothing shown for a capture after it.
        QCOMPARE(bench.titles().size(), 1);
        QVERIFY2(bench.titles().first().startsWith(message), qPrintable(bench.titles().first()));
    }

    // A custom uploader gets the picture in the configured format under the capture's name.
    void customUploaderGivesTheLink()
    {
        TESMOR_REQUIRE_PEER("TESMOR_UPLOADER_HTTPS", https);
        const QString records = qEnvironmentVariable("TESMOR_UPLOADER_RECORDS");
        // A multipart upload with the file in the form field "image". The link and deletion link
        // come from data.link and data.delete of the JSON reply, and the run id in the query keeps
        // this test's records in their own folder.
        const CustomUploader host = CustomUploader::fromDocument(
            QStringLiteral("{\"Name\": \"Img Host\", \"RequestURL\": \"%1/json?run=%2\", \"Body\": \"MultipartFormData\","
                           " \"FileFormName\": \"image\", \"URL\": \"{json:data.link}\", \"DeletionURL\": \"{json:data.delete}\"}")
                .arg(https, m_run)
                .toUtf8(),
            QStringLiteral("host.sxcu"));
        CaptureBench bench;
        configure(bench, QStringLiteral("uploader:img host"), {}, host);
        // png replaces the default JPEG, so the link is expected to end in .png.
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureFormat"), QStringLiteral("png"));
        QVERIFY(bench.captureAndWait());
        QCOMPARE(bench.titles().last(), copied);
        const QString link = bench.clipboard.contents()->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^https://upload\\.localhost/i/\\d+\\.png$")).match(link).hasMatch(), qPrintable(link));
        // The deletion link stays with the record of the link.
        const HistoryItem &newest = bench.store->items().first();
        QCOMPARE(newest.textString(), link);
        const QString deletion = newest.deletionUrl.value_or(QString());
        QVERIFY2(QRegularExpression(QStringLiteral("^https://upload\\.localhost/d/\\d+$")).match(deletion).hasMatch(), qPrintable(deletion));
        // The endpoint keeps one JSON record per request under records/<run>, so exactly one
        // record means exactly one upload.
        const QStringList received = QDir(records + QLatin1Char('/') + m_run).entryList({QStringLiteral("*.json")});
        QCOMPARE(received.size(), 1);
        const QJsonObject request = QJsonDocument::fromJson(readAll(records + QLatin1Char('/') + m_run + QLatin1Char('/') + received.first())).object();
        // Path form.files.image: the multipart part sent under the name given as FileFormName.
        const QJsonObject file = request.value(QLatin1String("form")).toObject().value(QLatin1String("files")).toObject().value(QLatin1String("image")).toObject();
        QCOMPARE(file.value(QLatin1String("type")).toString(), QStringLiteral("image/png"));
        QVERIFY2(file.value(QLatin1String("filename")).toString().endsWith(QLatin1String(".png")), qPrintable(file.value(QLatin1String("filename")).toString()));
        // The file data sits base64-encoded in the record. Decoding it as PNG and matching the
        // size shows the chosen format was applied to the real picture.
        const QImage sent = QImage::fromData(QByteArray::fromBase64(file.value(QLatin1String("data")).toString().toLatin1()), "PNG");
        QCOMPARE(sent.size(), picture);
    }

    // A failed upload loses nothing: the picture stays in Pictures/Tesmor, or in the save folder
    // when one is set (no second copy then), and the message says where.
    void failedUploadKeepsThePicture_data()
    {
        QTest::addColumn<bool>("saveFolder");
        QTest::newRow("pictures folder") << false;
        QTest::newRow("save folder") << true;
    }
    void failedUploadKeepsThePicture()
    {
        QFETCH(bool, saveFolder);
        TESMOR_REQUIRE_PEER("TESMOR_UPLOADER_HTTPS", https);
        // The request goes to the /error path, and the text at error.message in the reply becomes
        // the reason, expected below to contain "Quota exceeded".
        const CustomUploader failing = CustomUploader::fromDocument(
            QStringLiteral("{\"Name\": \"Full\", \"RequestURL\": \"%1/error?run=%2\", \"Body\": \"Binary\", \"URL\": \"{json:data.link}\","
                           " \"ErrorMessage\": \"{json:error.message}\"}")
                .arg(https, m_run)
                .toUtf8(),
            QStringLiteral("full.sxcu"));
        CaptureBench bench;
        QTemporaryDir chosen;
        configure(bench, QStringLiteral("uploader:Full"), {}, failing);
        if (saveFolder)
            bench.machine.settings.setValue(QStringLiteral("tesmor.captureSaveFolder"), chosen.path() + QStringLiteral("/new/shots"));
        QVERIFY(bench.captureAndWait());
        // With no save folder, the expected fallback is Pictures/Tesmor under the bench's home.
        const QString folder = saveFolder ? chosen.path() + QStringLiteral("/new/shots") : bench.home.path() + QStringLiteral("/Pictures/Tesmor");
        // Hidden entries count too, so exactly one file of any kind must be there.
        const QStringList keptFiles = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(keptFiles.size(), 1);
        const QString path = folder + QLatin1Char('/') + keptFiles.first();
        const QString flash = bench.titles().last();
        // The message is the reason, then " — saved as ", then the full path of the kept file.
        QVERIFY2(flash.contains(QStringLiteral("Quota exceeded")) && flash.endsWith(QStringLiteral(" \u2014 saved as ") + path), qPrintable(flash));
        QCOMPARE(QImage::fromData(readAll(path), "JPEG").size(), picture);
        // Pictures/Tesmor must exist only in the row without a save folder; with one set, no
        // second copy is made.
        QCOMPARE(QFileInfo::exists(bench.home.path() + QStringLiteral("/Pictures/Tesmor")), !saveFolder);
        QCOMPARE(bench.clipboard.changeCount(), quint64(0));
    }

    // No upload: the picture itself as PNG on the clipboard and at the front of the history.
    void clipboardTargetCopiesThePicture()
    {
        CaptureBench bench;
        configure(bench, QStringLiteral("clipboard"));
        QVERIFY(bench.captureAndWait());
        QCOMPARE(bench.titles().last(), QStringLiteral("Picture copied"));
        const QMimeData *clip = bench.clipboard.contents();
        // Only image/png is offered, with no text link beside it.
        QCOMPARE(clip->formats(), QStringList{QStringLiteral("image/png")});
        QCOMPARE(QImage::fromData(clip->data(QStringLiteral("image/png")), "PNG").size(), picture);
        QCOMPARE(bench.store->items().size(), 1);
        const HistoryItem &newest = bench.store->items().first();
        QCOMPARE(newest.kind, ClipKind::image);
        QCOMPARE(newest.appName.value_or(QString()), QStringLiteral("Tesmor"));
        QCOMPARE(newest.imageWidth.value_or(0), picture.width());
        // Nothing the capture wrote may remain in the temporary folder after the picture is
        // copied.
        QCOMPARE(bench.leftInTemporaryFolder(), QStringList());
    }

    // No upload: the file written whole in the folder (made when missing), never over a file
    // already there, and its file:// address copied.
    void folderTargetSavesTheFile_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("nameTemplate");
        QTest::addColumn<QString>("existing"); // a file already in the folder
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("magic");
        // Empty format and name select the defaults: JPEG and a generated name checked by the
        // pattern below.
        QTest::newRow("jpeg, default name") << QString() << QString() << QString() << QString() << QByteArray("\xFF\xD8\xFF");
        QTest::newRow("png, template") << QStringLiteral("png") << QStringLiteral("my shot {date}.{ext}") << QString()
                                       << QStringLiteral("my shot %1.png").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")))
                                       << QByteArray("\x89PNG");
        // shot.jpg is already taken, so the capture must write shot-2.jpg rather than overwrite
        // it.
        QTest::newRow("name taken") << QString() << QStringLiteral("shot.{ext}") << QStringLiteral("shot.jpg") << QStringLiteral("shot-2.jpg")
                                    << QByteArray("\xFF\xD8\xFF");
    }
    void folderTargetSavesTheFile()
    {
        QFETCH(QString, format);
        QFETCH(QString, nameTemplate);
        QFETCH(QString, existing);
        QFETCH(QString, name);
        QFETCH(QByteArray, magic);
        CaptureBench bench;
        const QString folder = bench.home.path() + QStringLiteral("/My Shots/new");
        // "~" stands for the bench's home, matching folder. Only the "name taken" row creates the
        // folder beforehand.
        configure(bench, QStringLiteral("folder:~/My Shots/new"));
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureFormat"), format);
        bench.machine.settings.setValue(QStringLiteral("tesmor.captureName"), nameTemplate);
        if (!existing.isEmpty()) {
            QVERIFY(QDir().mkpath(folder));
            QFile other(folder + QLatin1Char('/') + existing);
            QVERIFY(other.open(QIODevice::WriteOnly));
            // This marker text is read back after the capture to show the existing file was left
            // as it was.
            other.write("someone else's");
        }
        QVERIFY(bench.captureAndWait());
        QCOMPARE(bench.titles().last(), copied);
        QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        if (!existing.isEmpty()) {
            QCOMPARE(readAll(folder + QLatin1Char('/') + existing), QByteArray("someone else's"));
            // Dropping the existing file from the list leaves only what the capture wrote.
            files.removeOne(existing);
        }
        QCOMPARE(files.size(), 1);
        if (name.isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral("^tesmor-\\d{8}-\\d{6}-[a-z2-7]{4}\\.jpg$")).match(files.first()).hasMatch(),
                     qPrintable(files.first()));
        else
            QCOMPARE(files.first(), name);
        const QString path = folder + QLatin1Char('/') + files.first();
        QVERIFY(readAll(path).startsWith(magic));
        // FullyEncoded, so the space in "My Shots" appears as %20 in the expected link.
        const QString link = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        QVERIFY(link.startsWith(QLatin1String("file:///")));
        QCOMPARE(bench.clipboard.contents()->text(), link);
        QCOMPARE(bench.store->items().first().textString(), link);
    }
};

QTEST_MAIN(TestCaptureTargets)
#include "tst_capturetargets.moc"
