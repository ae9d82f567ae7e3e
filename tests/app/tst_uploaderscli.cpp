// `tesmor uploaders …` as a user runs it: the real binary, the real keyring, PAM through
// pam_wrapper, and a pseudo-terminal (script) for the first unlock.
#include "support/CommandRun.h"
#include "support/Peers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Every slot runs the tesmor binary as its own process against the one temporary home, so the
// slots share its keyring and store state. Within importListRemove, each step sees what the step
// before it left in that store.
class TestUploadersCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;

    CommandRun tesmor(const QStringList &arguments, const QByteArray &typedOnTerminal = {}) const
    {
        // The last argument is true only when some text is to be typed. Calls without typed input
        // run with it off, and they rely on the vault already being unlocked by an earlier call.
        return runCommand(QStringLiteral(TESMOR_BINARY), arguments, userHomeEnvironment(m_home.path()), typedOnTerminal,
                          !typedOnTerminal.isEmpty());
    }

    QString writeFile(const QString &name, const QByteArray &contents) const
    {
        // The file is created in the temporary home. Its name matters because an uploader document
        // without a Name takes the file's name, as "My Host.sxcu" shows below.
        const QString path = m_home.filePath(name);
        QFile file(path);
        // On a failed open or a short write the helper returns an empty path. QFile closes the
        // file on leaving scope, so the bytes are complete before any command reads them.
        if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
            return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TESMOR_REQUIRE_PEER("DBUS_SESSION_BUS_ADDRESS", bus);
        // Clearing the vault key item first means the first command must unlock with the password
        // typed on the terminal. Clearing it again at the end leaves nothing behind for the next
        // test binary.
        clearVaultKeyItem();
    }

    void cleanupTestCase() { clearVaultKeyItem(); }

    void usage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Each row is a malformed call: no verb, import without a file, an unknown option, or two
        // names to remove. Exit code 2 marks a usage error, apart from the 1 that failed
        // operations return below.
        QTest::newRow("no verb") << QStringList{QStringLiteral("uploaders")};
        QTest::newRow("import without file") << QStringList{QStringLiteral("uploaders"), QStringLiteral("import")};
        QTest::newRow("list with junk") << QStringList{QStringLiteral("uploaders"), QStringLiteral("list"), QStringLiteral("--xml")};
        QTest::newRow("remove two") << QStringList{QStringLiteral("uploaders"), QStringLiteral("remove"), QStringLiteral("a"), QStringLiteral("b")};
    }

    void usage()
    {
        QFETCH(QStringList, arguments);
        QCOMPARE(tesmor(arguments).exitCode, 2);
    }

    // Import (a BOM'd file named after itself), list without secrets, a refused document, a
    // replacement under the same name in another case, removal.
    void importListRemove()
    {
        // The document opens with a UTF-8 byte order mark and has no Name field. Each of its four
        // secret-bearing fields carries its own marker string, checked against the outputs and the
        // file on disk further down.
        const QByteArray document = "\xEF\xBB\xBF{\"Version\": \"14.1.0\", \"DestinationType\": \"ImageUploader\", "
                                    "\"RequestURL\": \"https://img.example/api/upload?apikey=url-secret\", "
                                    "\"Parameters\": {\"token\": \"param-secret\"}, "
                                    "\"Headers\": {\"Authorization\": \"Bearer header-secret\"}, "
                                    "\"Body\": \"MultipartFormData\", \"FileFormName\": \"image\", "
                                    "\"Arguments\": {\"key\": \"argument-secret\"}, \"URL\": \"{json:data.link}\"}";
        const QString file = writeFile(QStringLiteral("My Host.sxcu"), document);
        // Only this first command types the password. Every later call in the test reuses the
        // unlocked vault.
        const CommandRun imported = tesmor({QStringLiteral("uploaders"), QStringLiteral("import"), file}, "right-password\n");
        QVERIFY2(imported.exitCode == 0, imported.out + imported.err);
        QVERIFY2(imported.out.contains("Imported the uploader My Host"), imported.out);

        const CommandRun listed = tesmor({QStringLiteral("uploaders"), QStringLiteral("list")});
        QCOMPARE(listed.exitCode, 0);
        // The plain listing shows the request URL without its query string, so the apikey value
        // never appears. Headers and arguments are shown by key only.
        QVERIFY2(listed.out.contains("My Host  POST https://img.example/api/upload  MultipartFormData"), listed.out);
        QVERIFY2(listed.out.contains("headers: Authorization") && listed.out.contains("arguments: key"), listed.out);
        const CommandRun json = tesmor({QStringLiteral("uploaders"), QStringLiteral("list"), QStringLiteral("--json")});
        const QJsonArray entries = QJsonDocument::fromJson(json.out).array();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0][QLatin1String("name")].toString(), QStringLiteral("My Host"));
        QCOMPARE(entries[0][QLatin1String("headers")].toArray(), QJsonArray{QStringLiteral("Authorization")});
        QCOMPARE(entries[0][QLatin1String("version")].toString(), QStringLiteral("14.1.0"));
        // The sealed store on disk is scanned as well, so a secret written there in plain text
        // also fails the test.
        QFile sealed(m_home.filePath(QStringLiteral("data/Tesmor/uploaders.enc")));
        QVERIFY(sealed.open(QIODevice::ReadOnly));
        const QByteArray onDisk = sealed.readAll();
        for (const QByteArray &output : {listed.out, json.out, onDisk}) {
            for (const char *secret : {"url-secret", "param-secret", "header-secret", "argument-secret"})
                QVERIFY2(!output.contains(secret), secret);
        }

        const QString unknown = writeFile(QStringLiteral("unknown.sxcu"),
                                          "{\"RequestURL\": \"https://a.example/\", \"Body\": \"Binary\", \"URL\": \"{select:a|b}\"}");
        const CommandRun refused = tesmor({QStringLiteral("uploaders"), QStringLiteral("import"), unknown});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY2(refused.err.contains("URL: Tesmor does not know the expression {select}"), refused.err);
        const CommandRun missing = tesmor({QStringLiteral("uploaders"), QStringLiteral("import"), m_home.filePath(QStringLiteral("none.sxcu"))});
        QCOMPARE(missing.exitCode, 1);
        QVERIFY2(missing.err.contains("no such file"), missing.err);

        const QString renamed = writeFile(QStringLiteral("other.sxcu"),
                                          "{\"Name\": \"MY HOST\", \"RequestURL\": \"https://b.example/\", \"Body\": \"Binary\"}");
        const CommandRun replaced = tesmor({QStringLiteral("uploaders"), QStringLiteral("import"), renamed});
        QVERIFY2(replaced.out.contains("Replaced the uploader MY HOST"), replaced.out + replaced.err);
        const QJsonArray after = QJsonDocument::fromJson(tesmor({QStringLiteral("uploaders"), QStringLiteral("list"), QStringLiteral("--json")}).out).array();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0][QLatin1String("requestURL")].toString(), QStringLiteral("https://b.example/"));

        // Removal matches the name regardless of case, and a second removal of the same name fails
        // with exit code 1.
        QCOMPARE(tesmor({QStringLiteral("uploaders"), QStringLiteral("remove"), QStringLiteral("my host")}).exitCode, 0);
        const CommandRun again = tesmor({QStringLiteral("uploaders"), QStringLiteral("remove"), QStringLiteral("my host")});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains("no custom uploader is named my host"), again.err);
        QCOMPARE(QJsonDocument::fromJson(tesmor({QStringLiteral("uploaders"), QStringLiteral("list"), QStringLiteral("--json")}).out).array().size(), 0);
    }
};

// The non-GUI test main is enough here, since all the work happens in child processes.
QTEST_GUILESS_MAIN(TestUploadersCli)
#include "tst_uploaderscli.moc"
