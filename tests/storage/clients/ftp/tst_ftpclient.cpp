// The FTP client against real servers started by tests/peers: vsftpd (LIST only) in the clear and
// over explicit and implicit TLS, and pyftpdlib (MLSD).
#include "storage/StorageError.h"
#include "storage/clients/ftp/FtpClient.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

namespace {

// One server to test against, with what is needed both to reach it and to check its files on disk.
struct FtpPeer {
    StorageSite site;
    QString root; // the folder the server shows as "/"
    // Starts with the test CA only. trustedCertificateIsPinned adds a pin file and an approve
    // callback to it.
    FtpTrust trust;
};

// The peer whose variables start with `prefix` (TESMOR_VSFTPD, ...), reached on the port named
// by `portVariable` with `tls`, or nothing when they are not set. The test CA is trusted.
std::optional<FtpPeer> peerFromEnvironment(const QString &prefix, const QString &portVariable = {},
                                           TlsMode tls = TlsMode::none)
{
    // Builds each variable name from the prefix, for example "TESMOR_VSFTPD" + "_USER" gives
    // "TESMOR_VSFTPD_USER".
    const auto variable = [&](const char *name) { return qEnvironmentVariable(qPrintable(prefix + QLatin1String(name))); };
    // The port comes from portVariable when it is given, otherwise from the prefix's _PORT. A TLS
    // row reads TESMOR_VSFTPD_EXPLICIT_PORT but still the user, password and root under
    // TESMOR_VSFTPD.
    const QString port = qEnvironmentVariable(qPrintable(portVariable.isEmpty() ? prefix + QStringLiteral("_PORT") : portVariable));
    // Only the port decides whether the peer counts as present.
    if (port.isEmpty())
        return std::nullopt;
    FtpPeer peer{StorageSite::blank(StorageKind::ftp), variable("_ROOT"), {}};
    peer.site.host = QStringLiteral("127.0.0.1");
    peer.site.port = port.toLongLong();
    peer.site.username = variable("_USER");
    peer.site.secret = variable("_PASS");
    peer.site.tls = tls;
    // The test CA is set for every peer. uncheckedCertificates clears it for the unknown-authority
    // row.
    peer.trust.caFile = qEnvironmentVariable("TESMOR_TEST_CA");
    return peer;
}

// Skips when the peer is missing, but fails under scripts/test (TESMOR_REQUIRE_PEERS=1), so a
// broken peer script can never pass as "skipped".
#define REQUIRE_FTP_PEER(prefix, out)                                                                        \
    QFETCH(QString, prefix);                                                                                 \
    QFETCH(QString, portVariable);                                                                           \
    QFETCH(int, tls);                                                                                        \
    const std::optional<FtpPeer> out = peerFromEnvironment(prefix, portVariable, TlsMode(tls));               \
    if (!out) {                                                                                              \
        if (qEnvironmentVariableIntValue("TESMOR_REQUIRE_PEERS"))                                            \
            QFAIL(qPrintable(prefix + QStringLiteral(" port is not set: run the tests through scripts/test"))); \
        QSKIP("FTP peer variables are not set");                                                             \
    }

// Fills the buffer with random 32-bit words from the global generator. A transfer that drops,
// reorders or alters bytes then shows up in the comparison.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// True only when the file opens and the full length is written.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as "(missing)", so it never compares equal to an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Folders get a trailing slash, so one comparison checks both the names and which entries are
// folders. The listing's order is kept.
QStringList names(const QList<RemoteItem> &items)
{
    QStringList result;
    for (const RemoteItem &item : items)
        result.append(item.isDir ? item.name + QLatin1Char('/') : item.name);
    return result;
}

// A folder of its own on the server for each test, so runs and rows never meet.
QString freshFolderName()
{
    // "t-" plus the first 12 hex digits of a random UUID. Also used as a unique file name in
    // largeRoundTrip.
    return QStringLiteral("t-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// The SHA-256 fingerprint of the first certificate in a PEM file, as openssl x509 -fingerprint prints it.
QString certificateFingerprint(const QString &pemPath)
{
    // The text between the BEGIN line and the next "-----END" is base64 decoded into DER. Qt's
    // default decoding skips the line breaks. The DER is hashed, then written as upper-case hex
    // pairs joined by colons.
    const QByteArray pem = readFile(pemPath);
    const QByteArray begin("-----BEGIN CERTIFICATE-----");
    const qsizetype start = pem.indexOf(begin) + begin.size();
    const QByteArray der = QByteArray::fromBase64(pem.mid(start, pem.indexOf("-----END", start) - start));
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex(':').toUpper());
}

// Runs the operation and returns the text of any std::exception it throws. When nothing is thrown
// it returns "(no failure)", so a missing failure gives a readable mismatch.
QString failureOf(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no failure)");
}

} // namespace

class TestFtpClient : public QObject {
    Q_OBJECT

    static void servers()
    {
        // The shared data table for each test whose _data slot calls it. REQUIRE_FTP_PEER fetches
        // exactly these three columns.
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("portVariable"); // empty: the prefix's _PORT
        QTest::addColumn<int>("tls");
        // tls is stored as an int and turned back with TlsMode(tls) inside REQUIRE_FTP_PEER.
        QTest::newRow("vsftpd") << QStringLiteral("TESMOR_VSFTPD") << QString() << int(TlsMode::none);
        // These servers refuse logins and data connections without TLS, and data connections
        // that do not resume the control connection's TLS session.
        QTest::newRow("vsftpd explicit TLS") << QStringLiteral("TESMOR_VSFTPD") << QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT")
                                             << int(TlsMode::explicitTls);
        QTest::newRow("vsftpd implicit TLS") << QStringLiteral("TESMOR_VSFTPD") << QStringLiteral("TESMOR_VSFTPD_IMPLICIT_PORT")
                                             << int(TlsMode::implicitTls);
        QTest::newRow("pyftpdlib") << QStringLiteral("TESMOR_PYFTPDLIB") << QString() << int(TlsMode::none);
    }

private Q_SLOTS:
    void refusedLogin_data() { servers(); }
    void refusedLogin()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        StorageSite site = peer->site;
        // Appending to the right password makes it wrong while keeping the same user.
        site.secret += QStringLiteral("-wrong");
        FtpClient client(site, {}, peer->trust);
        try {
            client.connect();
            QFAIL("a wrong password was accepted");
        } catch (const StorageError &error) {
            // The error text must begin with the server's reply code. 530 is FTP's refusal of a
            // login.
            QVERIFY2(QByteArray(error.what()).startsWith("530"), error.what());
        }
        client.disconnect();
    }

    // Upload, list, download and delete, with names that need care on the wire.
    void roundTrips_data() { servers(); }
    void roundTrips()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        const QString folder = freshFolderName();
        // A plain name, an empty file, and a non-ASCII name with spaces holding 300 KiB plus 3
        // random bytes.
        const QList<std::pair<QString, QByteArray>> files{
            {QStringLiteral("plain.txt"), QByteArray("hello over FTP\n")},
            {QStringLiteral("empty"), QByteArray()},
            {QStringLiteral("Grüße aus Köln.bin"), randomBytes(300 * 1024 + 3)},
        };
        QTemporaryDir local;
        FtpClient client(peer->site, {}, peer->trust);
        client.connect();
        client.mkdir(folder);
        for (const auto &[name, bytes] : files) {
            const QString source = local.filePath(QStringLiteral("up-") + name);
            QVERIFY(writeFile(source, bytes));
            client.upload(source, folder + QLatin1Char('/') + name);
            // Each upload is compared with the server's disk right away.
            QCOMPARE(readFile(peer->root + QLatin1Char('/') + folder + QLatin1Char('/') + name), bytes);
        }
        // An empty subfolder whose name has a space, so the listing has a folder entry too.
        client.mkdir(folder + QStringLiteral("/sub folder"));

        const QList<RemoteItem> items = client.list(folder);
        // The folder comes first, then the files in this order. Both servers' listings must come
        // back the same way.
        QCOMPARE(names(items), (QStringList{QStringLiteral("sub folder/"), QStringLiteral("empty"),
                                            QStringLiteral("Grüße aus Köln.bin"), QStringLiteral("plain.txt")}));
        for (const RemoteItem &item : items) {
            // Each path is absolute, built from the folder and the entry's name.
            QCOMPARE(item.path, QLatin1Char('/') + folder + QLatin1Char('/') + item.name);
            if (item.isDir)
                continue;
            const auto expected = std::find_if(files.begin(), files.end(), [&](const auto &f) { return f.first == item.name; });
            // Each file's size must match the bytes uploaded, including 0 for "empty".
            QCOMPARE(item.size, qint64(expected->second.size()));
            // Paths from a listing are handed back unchanged.
            const QString target = local.filePath(QStringLiteral("down-") + item.name);
            client.download(item.path, target);
            QCOMPARE(readFile(target), expected->second);
        }

        // After a subfolder's listing the server is back at the root.
        QVERIFY(names(client.list(QStringLiteral("/"))).contains(folder + QLatin1Char('/')));

        // Removes the subfolder as a folder and each file as a file, using the paths from the
        // listing.
        for (const RemoteItem &item : items)
            client.remove(item.path, item.isDir);
        QVERIFY(client.list(folder).isEmpty());
        // The folder is removed only after the listing shows it empty.
        client.remove(folder, true);
        QVERIFY(!QDir(peer->root + QLatin1Char('/') + folder).exists());
        client.disconnect();
    }

    void refusals_data() { servers(); }
    void refusals()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        const QString folder = freshFolderName();
        QTemporaryDir local;
        FtpClient client(peer->site, {}, peer->trust);
        client.mkdir(folder); // connects by itself
        QVERIFY(writeFile(local.filePath(QStringLiteral("f")), "x"));
        client.upload(local.filePath(QStringLiteral("f")), folder + QStringLiteral("/f"));

        const auto failsWithServerText = [](const std::function<void()> &operation) {
            try {
                operation();
            } catch (const StorageError &error) {
                // Any reply code starting with 5 counts as a server refusal; the exact code is not
                // checked.
                return QByteArray(error.what()).startsWith("5");
            }
            // An operation that succeeds returns false here, so the QVERIFY around it fails.
            return false;
        };
        QVERIFY(failsWithServerText([&] { client.remove(folder, true); }));             // not empty
        QVERIFY(failsWithServerText([&] { client.list(folder + QStringLiteral("/missing")); }));
        QVERIFY(failsWithServerText([&] { client.download(folder + QStringLiteral("/missing"), local.filePath(QStringLiteral("m"))); }));
        // The failed download leaves no local file behind.
        QVERIFY(!QFile::exists(local.filePath(QStringLiteral("m"))));
        // The connection is still in step after the refusals.
        QCOMPARE(names(client.list(folder)), QStringList{QStringLiteral("f")});
        client.remove(folder + QStringLiteral("/f"), false);
        client.remove(folder, true);
        client.disconnect();
    }

    void largeRoundTrip_data() { servers(); }
    void largeRoundTrip()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        QTemporaryDir local;
        // 50 MiB of random bytes, uploaded to the start folder and fetched back whole.
        const QByteArray bytes = randomBytes(50 * 1024 * 1024);
        const QString name = freshFolderName() + QStringLiteral(".bin");
        QVERIFY(writeFile(local.filePath(QStringLiteral("up")), bytes));
        FtpClient client(peer->site, {}, peer->trust);
        client.upload(local.filePath(QStringLiteral("up")), name);
        client.download(name, local.filePath(QStringLiteral("down")));
        QVERIFY(readFile(local.filePath(QStringLiteral("down"))) == bytes);
        // Cleans up the file, which sits in the start folder rather than in a folder of its own.
        client.remove(name, false);
        client.disconnect();
    }

    // A site and a server that disagree about TLS: an error that says so, never a fall back.
    void tlsMismatches_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("portVariable");
        QTest::addColumn<int>("tls");
        QTest::addColumn<QString>("error");
        // A clear site against the TLS-only port must fail, not go ahead in the clear.
        QTest::newRow("clear site, TLS-only server") << QStringLiteral("TESMOR_VSFTPD") << QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT")
                                                     << int(TlsMode::none) << QStringLiteral("must use encryption");
        // An explicit-TLS site against a server without TLS fails rather than falling back to
        // plain FTP.
        QTest::newRow("explicit site, vsftpd without TLS") << QStringLiteral("TESMOR_VSFTPD") << QString()
                                                           << int(TlsMode::explicitTls) << QStringLiteral("The server does not offer TLS");
        QTest::newRow("explicit site, pyftpdlib without TLS") << QStringLiteral("TESMOR_PYFTPDLIB") << QString()
                                                              << int(TlsMode::explicitTls) << QStringLiteral("The server does not offer TLS");
        // An implicit-TLS site starts a TLS handshake, and the clear server answers with plain FTP
        // text. The error carries the TLS library's "wrong version number".
        QTest::newRow("implicit site, clear server") << QStringLiteral("TESMOR_VSFTPD") << QString() << int(TlsMode::implicitTls)
                                                     << QStringLiteral("wrong version number");
    }
    void tlsMismatches()
    {
        REQUIRE_FTP_PEER(prefix, peer);
        QFETCH(QString, error);
        FtpClient client(peer->site, {}, peer->trust);
        const QString failure = failureOf([&] { client.connect(); });
        QVERIFY2(failure.contains(error), qPrintable(failure));
        // disconnect() is called after the failed connect, as in refusedLogin.
        client.disconnect();
    }

    // With nobody to ask (the command line), a certificate that fails the check is refused with
    // the reason, and no login is tried.
    void uncheckedCertificates_data()
    {
        QTest::addColumn<QString>("portVariable");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("trustTestCa");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown authority") << QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT") << QStringLiteral("127.0.0.1") << false
                                           << QStringLiteral("unable to get local issuer certificate");
        QTest::newRow("self-signed") << QStringLiteral("TESMOR_VSFTPD_SELFSIGNED_PORT") << QStringLiteral("127.0.0.1") << true
                                     << QStringLiteral("self-signed certificate");
        // "127.1" reaches 127.0.0.1 but is a name the certificate does not carry.
        QTest::newRow("name not in the certificate") << QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT") << QStringLiteral("127.1")
                                                     << true << QStringLiteral("hostname mismatch");
    }
    void uncheckedCertificates()
    {
        QFETCH(QString, portVariable);
        QFETCH(QString, host);
        QFETCH(bool, trustTestCa);
        QFETCH(QString, reason);
        // Every row uses explicit TLS against vsftpd, with a port taken from the row.
        std::optional<FtpPeer> peer = peerFromEnvironment(QStringLiteral("TESMOR_VSFTPD"), portVariable, TlsMode::explicitTls);
        if (!peer)
            QSKIP("FTP peer variables are not set");
        peer->site.host = host;
        // Without the test CA, the server's certificate has no known issuer.
        if (!trustTestCa)
            peer->trust.caFile.clear();
        peer->site.secret = QStringLiteral("wrong"); // a login tried would fail with 530 instead
        FtpClient client(peer->site, {}, peer->trust);
        const QString failure = failureOf([&] { client.connect(); });
        // The message must name the check's reason after "is not trusted: ".
        QVERIFY2(failure.contains(QStringLiteral("is not trusted: ") + reason), qPrintable(failure));
        // It must also name the server by its port, as ":port " followed by a space.
        QVERIFY2(failure.contains(QStringLiteral(":%1 ").arg(peer->site.port)), qPrintable(failure));
    }

    // A certificate that fails the check is put to the user once; trusted, it is pinned, and a
    // different certificate later is refused without a question, naming both fingerprints.
    void trustedCertificateIsPinned()
    {
        std::optional<FtpPeer> peer = peerFromEnvironment(QStringLiteral("TESMOR_VSFTPD"),
                                                          QStringLiteral("TESMOR_VSFTPD_SELFSIGNED_PORT"), TlsMode::explicitTls);
        if (!peer)
            QSKIP("FTP peer variables are not set");
        // shown is the self-signed server's fingerprint. other is that of server.pem beside the CA
        // file, and the two must differ.
        const QString shown = certificateFingerprint(qEnvironmentVariable("TESMOR_VSFTPD_SELFSIGNED_CERT"));
        const QString other = certificateFingerprint(QFileInfo(peer->trust.caFile).dir().filePath(QStringLiteral("server.pem")));
        QVERIFY(!shown.isEmpty() && shown != other);
        QTemporaryDir data;
        // The pin file lives in a temporary folder, so the test starts with no pins.
        peer->trust.pinFile = data.filePath(QStringLiteral("trusted_certificates"));
        QList<NewHostKey> asked;
        bool answer = false;
        // Records every question and gives the current answer, so the test can count how often the
        // user would be asked.
        peer->trust.approve = [&](const NewHostKey &key) {
            asked.append(key);
            return answer;
        };
        const QString server = QStringLiteral("127.0.0.1:%1").arg(peer->site.port);

        {
            FtpClient refusing(peer->site, {}, peer->trust);
            // Turning the question down ends connect with exactly this message.
            QCOMPARE(failureOf([&] { refusing.connect(); }), QStringLiteral("The certificate of %1 was not trusted").arg(server));
        }
        // A declined certificate is not written to the pin file.
        QVERIFY(!QFile::exists(peer->trust.pinFile));
        QCOMPARE(asked.size(), 1);
        const NewHostKey &key = asked.first();
        QCOMPARE(key.host, server);
        QCOMPARE(key.sha256Fingerprint, shown);
        // The question carries the certificate's subject, issuer, problem and validity period,
        // checked below.
        QVERIFY(key.certificate);
        QCOMPARE(key.certificate->subject, QStringLiteral("CN=localhost"));
        QCOMPARE(key.certificate->issuer, QStringLiteral("CN=localhost"));
        QCOMPARE(key.certificate->problem, QStringLiteral("self-signed certificate"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QVERIFY(key.certificate->validFrom <= now && now < key.certificate->validUntil);

        // From here on the user trusts the certificate.
        answer = true;
        const QString folder = freshFolderName();
        {
            FtpClient trusting(peer->site, {}, peer->trust);
            // mkdir connects by itself, and this time the question is answered yes.
            trusting.mkdir(folder);
            QVERIFY(names(trusting.list(QStringLiteral("/"))).contains(folder + QLatin1Char('/')));
            trusting.disconnect();
        }
        // One more question, for the trusting client.
        QCOMPARE(asked.size(), 2);
        // A pin is one line: host:port, a space, the fingerprint, and a newline.
        QCOMPARE(readFile(peer->trust.pinFile), (server + QLatin1Char(' ') + shown + QLatin1Char('\n')).toUtf8());
        // The mask 0x0077 covers the group and other bits; all must be clear, so only the owner
        // can read the pins.
        QCOMPARE(QFileInfo(peer->trust.pinFile).permissions() & 0x0077, QFileDevice::Permissions());

        {
            FtpClient pinned(peer->site, {}, peer->trust); // no question now
            pinned.remove(folder, true);
            pinned.disconnect();
        }
        // The pinned client asked nothing.
        QCOMPARE(asked.size(), 2);

        // As if the server had shown another certificate when the user trusted it.
        QFile pins(peer->trust.pinFile);
        // The pin file is rewritten to name the other fingerprint for the same server.
        QVERIFY(pins.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pins.write((server + QLatin1Char(' ') + other + QLatin1Char('\n')).toUtf8());
        pins.close();
        FtpClient changed(peer->site, {}, peer->trust);
        const QString failure = failureOf([&] { changed.connect(); });
        QVERIFY2(failure.startsWith(QStringLiteral("The certificate of %1 has changed").arg(server)), qPrintable(failure));
        // The message names both the pinned fingerprint and the one the server shows.
        QVERIFY2(failure.contains(shown) && failure.contains(other), qPrintable(failure));
        // A changed certificate is refused without asking.
        QCOMPARE(asked.size(), 2);

        // A pin holds even against a certificate the trusted authorities vouch for.
        std::optional<FtpPeer> vouched = peerFromEnvironment(QStringLiteral("TESMOR_VSFTPD"),
                                                             QStringLiteral("TESMOR_VSFTPD_EXPLICIT_PORT"), TlsMode::explicitTls);
        QVERIFY(vouched);
        vouched->trust.pinFile = peer->trust.pinFile;
        const QString vouchedServer = QStringLiteral("127.0.0.1:%1").arg(vouched->site.port);
        QVERIFY(pins.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Pins the self-signed fingerprint for the vouched server. The certificate it shows then
        // differs from the pin.
        pins.write((vouchedServer + QLatin1Char(' ') + shown + QLatin1Char('\n')).toUtf8());
        pins.close();
        FtpClient held(vouched->site, {}, vouched->trust);
        const QString heldFailure = failureOf([&] { held.connect(); });
        // Refused as changed even though the CA would accept the certificate.
        QVERIFY2(heldFailure.startsWith(QStringLiteral("The certificate of %1 has changed").arg(vouchedServer)), qPrintable(heldFailure));
        QVERIFY2(heldFailure.contains(shown) && heldFailure.contains(other), qPrintable(heldFailure));
    }
};

QTEST_GUILESS_MAIN(TestFtpClient)
#include "tst_ftpclient.moc"
