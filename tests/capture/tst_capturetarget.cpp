// Where a capture goes and what it is called: the target setting, the name template, the path on
// a saved site, and the choices of the tray's menu with the chosen one.
#include "capture/CaptureTarget.h"
#include "storage/StorageModel.h"

#include <QDir>
#include <QTest>

using namespace tesmor;
using Kind = CaptureTarget::Kind;

// Registers CaptureTarget with Qt's meta-type system so it can serve as a column of the
// data-driven parse test and be read back with QFETCH.
Q_DECLARE_METATYPE(tesmor::CaptureTarget)

namespace {

// Builds a site of the given kind from StorageSite::blank, with a fresh random id on each call.
// Tests that refer to a site by id set a fixed one afterwards.
StorageSite site(StorageKind kind, const QString &name, const QString &initialPath = {}, const QString &bucket = {})
{
    StorageSite made = StorageSite::blank(kind);
    made.id = QUuid::createUuid();
    made.name = name;
    made.initialPath = initialPath;
    made.bucket = bucket;
    return made;
}

} // namespace

class TestCaptureTarget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<CaptureTarget>("target");
        QTest::addColumn<QString>("error"); // a part of the message, when refused
        // A default-built CaptureTarget is the endpoint. Refused rows carry it too, but their
        // fields are never compared because parse throws first.
        const CaptureTarget endpoint;
        QTest::newRow("unset") << QString() << endpoint << QString();
        // The setting is trimmed, so blanks around the kind are ignored.
        QTest::newRow("endpoint") << QStringLiteral(" endpoint ") << endpoint << QString();
        QTest::newRow("clipboard") << QStringLiteral("clipboard") << CaptureTarget{Kind::clipboard, {}, {}} << QString();
        QTest::newRow("site alone") << QStringLiteral("site:pics") << CaptureTarget{Kind::site, QStringLiteral("pics"), {}} << QString();
        // After "site:", the text up to the first slash names the site, spaces included. The rest
        // is the folder with its trailing slash dropped: "caps/2026".
        QTest::newRow("site and folder") << QStringLiteral("site:My pics/caps/2026/")
                                         << CaptureTarget{Kind::site, QStringLiteral("My pics"), QStringLiteral("caps/2026")} << QString();
        QTest::newRow("uploader") << QStringLiteral("uploader:Form host") << CaptureTarget{Kind::uploader, QStringLiteral("Form host"), {}}
                                  << QString();
        // Only a leading "~" expands to the home folder. In "/tmp/~x" the tilde stays literal.
        QTest::newRow("folder with ~") << QStringLiteral("folder:~/Shots")
                                       << CaptureTarget{Kind::folder, QDir::homePath() + QStringLiteral("/Shots"), {}} << QString();
        QTest::newRow("folder kept as written") << QStringLiteral("folder:/tmp/~x") << CaptureTarget{Kind::folder, QStringLiteral("/tmp/~x"), {}}
                                                << QString();
        // An unknown kind is refused with a message listing the accepted kinds, starting with
        // endpoint.
        QTest::newRow("unknown kind") << QStringLiteral("dropbox:me") << endpoint << QStringLiteral("is none of endpoint");
        QTest::newRow("site without name") << QStringLiteral("site:") << endpoint << QStringLiteral("names no site");
        // The name is trimmed before the check, so a blank one counts as missing.
        QTest::newRow("uploader without name") << QStringLiteral("uploader: ") << endpoint << QStringLiteral("names no uploader");
        // "a/../.." would climb above the site's starting folder, so the folder is refused and the
        // message quotes the "..".
        QTest::newRow("folder climbing out") << QStringLiteral("site:pics/a/../..") << endpoint << QStringLiteral("\"..\"");
    }
    void parse()
    {
        QFETCH(QString, setting);
        QFETCH(CaptureTarget, target);
        QFETCH(QString, error);
        try {
            const CaptureTarget parsed = CaptureTarget::parse(setting);
            // Reached only when parse did not throw. A row that expected an error then fails with
            // "accepted".
            QVERIFY2(error.isEmpty(), "accepted");
            QCOMPARE(parsed.kind, target.kind);
            QCOMPARE(parsed.name, target.name);
            QCOMPARE(parsed.folder, target.folder);
        } catch (const CaptureSettingError &refused) {
            // A refusal passes only when the row expected one and the message contains the
            // expected part. Otherwise the message is shown as the failure.
            QVERIFY2(!error.isEmpty() && QString::fromUtf8(refused.what()).contains(error), refused.what());
        }
    }

    void fileName_data()
    {
        QTest::addColumn<QString>("nameTemplate");
        QTest::addColumn<QString>("name"); // empty: refused
        // With the fixed time and random text, the default template gives
        // tesmor-DATE-TIME-RANDOM.EXT: 7 March 2026 becomes 20260307 and 09:05:01 becomes 090501.
        QTest::newRow("default") << QString::fromLatin1(defaultCaptureName) << QStringLiteral("tesmor-20260307-090501-k2z7.jpg");
        // Every occurrence of a placeholder is replaced, and the random text is given once per
        // name, so both {random} become k2z7.
        QTest::newRow("each placeholder twice") << QStringLiteral("{ext}{date}_{time}{date}.{random}{random}")
                                                << QStringLiteral("jpg20260307_09050120260307.k2z7k2z7");
        QTest::newRow("no placeholder") << QStringLiteral("shot.jpg") << QStringLiteral("shot.jpg");
        // An unknown placeholder is refused rather than kept as literal text.
        QTest::newRow("unknown placeholder") << QStringLiteral("{user}.{ext}") << QString();
        // The result must be a single plain file name, so a slash, "..", a blank template or a
        // control character each make captureFileName throw an error naming tesmor.captureName.
        QTest::newRow("slash") << QStringLiteral("{date}/{time}.{ext}") << QString();
        QTest::newRow("dot dot") << QStringLiteral("..") << QString();
        QTest::newRow("empty") << QStringLiteral("  ") << QString();
        QTest::newRow("control character") << QStringLiteral("a\nb.{ext}") << QString();
    }
    void fileName()
    {
        QFETCH(QString, nameTemplate);
        QFETCH(QString, name);
        // A fixed local time and an explicit random part make the expected names exact.
        const QDateTime localTime(QDate(2026, 3, 7), QTime(9, 5, 1));
        try {
            QCOMPARE(captureFileName(nameTemplate, localTime, QStringLiteral("jpg"), QStringLiteral("k2z7")), name);
        } catch (const CaptureSettingError &refused) {
            QVERIFY2(name.isEmpty(), refused.what());
            QVERIFY(QString::fromUtf8(refused.what()).contains(QStringLiteral("tesmor.captureName")));
        }
    }

    void randomCharactersAreBase32()
    {
        QSet<QString> seen;
        for (int i = 0; i < 50; ++i) {
            const QString random = randomBase32(4);
            QCOMPARE(random.size(), 4);
            for (const QChar c : random)
                QVERIFY2(QStringLiteral("abcdefghijklmnopqrstuvwxyz234567").contains(c), qPrintable(random));
            seen.insert(random);
        }
        // The expected number of repeats among 50 draws is about 50·49/2 ÷ 2^20, near 0.001, so
        // more than nine lost values would be far beyond chance.
        QVERIFY(seen.size() > 40); // 2^20 values: repeats among 50 are rare
        // Called without a random part, captureFileName draws its own, which the pattern checks as
        // four base32 characters after the date and time.
        const QString name = captureFileName(QString::fromLatin1(defaultCaptureName), QDateTime::currentDateTime(), QStringLiteral("png"));
        QVERIFY2(QRegularExpression(QStringLiteral("^tesmor-\\d{8}-\\d{6}-[a-z2-7]{4}\\.png$")).match(name).hasMatch(), qPrintable(name));
    }

    // FOLDER is below the site's starting folder: the bucket or container, FTP's initial path or
    // "/", SFTP's initial path or the login folder.
    void sitePath_data()
    {
        QTest::addColumn<StorageSite>("site");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("path");
        // An S3 bucket is not part of the path: the folder and the name are joined with no leading
        // slash.
        QTest::newRow("s3 bucket") << site(StorageKind::s3, QStringLiteral("s"), {}, QStringLiteral("shots")) << QStringLiteral("caps")
                                   << QStringLiteral("caps/a.jpg");
        QTest::newRow("azure, no folder") << site(StorageKind::azure, QStringLiteral("a"), {}, QStringLiteral("c")) << QString()
                                          << QStringLiteral("a.jpg");
        // FTP with no initial path starts at "/", and the trailing slash of "/srv/www/" is not
        // doubled when the folder is added.
        QTest::newRow("ftp root") << site(StorageKind::ftp, QStringLiteral("f")) << QStringLiteral("caps") << QStringLiteral("/caps/a.jpg");
        QTest::newRow("ftp initial path") << site(StorageKind::ftp, QStringLiteral("f"), QStringLiteral("/srv/www/"))
                                          << QStringLiteral("caps") << QStringLiteral("/srv/www/caps/a.jpg");
        // SFTP with no initial path gives a relative path from the login folder. With an initial
        // path and an empty folder, the file goes straight into that path.
        QTest::newRow("sftp login folder") << site(StorageKind::sftp, QStringLiteral("p")) << QStringLiteral("caps")
                                           << QStringLiteral("caps/a.jpg");
        QTest::newRow("sftp initial path") << site(StorageKind::sftp, QStringLiteral("p"), QStringLiteral("/home/me")) << QString()
                                           << QStringLiteral("/home/me/a.jpg");
    }
    void sitePath()
    {
        QFETCH(StorageSite, site);
        QFETCH(QString, folder);
        QFETCH(QString, path);
        QCOMPARE(sitePathOf(site, folder, QStringLiteral("a.jpg")), path);
    }

    // The menu offers every destination once, in a fixed order, and checks the one the setting
    // names, however it names it.
    // The tray's menu: which entry is checked, and what choosing each one writes. Every site entry
    // must read back as that very site with no folder; the checked site writes the setting as it
    // is, so choosing it again keeps a folder set by hand.
    void menuChoices_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("chosen");       // the label checked; empty: none
        QTest::addColumn<QString>("chosenTarget"); // what choosing it writes
        // An unset setting means the endpoint, so that entry is checked and writes "endpoint".
        QTest::newRow("unset") << QString() << QStringLiteral("HTTPS endpoint") << QStringLiteral("endpoint");
        QTest::newRow("site with a folder") << QStringLiteral("site:Pics/caps") << QStringLiteral("Pics")
                                            << QStringLiteral("site:Pics/caps");
        // A site may be named by its id. The checked entry then writes the setting as it was,
        // braces included, not the site's name.
        QTest::newRow("site by id") << QStringLiteral("site:{00000000-0000-0000-0000-00000000000b}")
                                    << QStringLiteral("Backup") << QStringLiteral("site:{00000000-0000-0000-0000-00000000000b}");
        // Site names match without regard to case, yet the checked entry keeps the setting's own
        // spelling, "site:pics".
        QTest::newRow("site name in other case") << QStringLiteral("site:pics") << QStringLiteral("Pics")
                                                 << QStringLiteral("site:pics");
        // The checked entry writes the setting trimmed of its outer blanks. The id before the
        // first slash finds the site, and "2024/june" is its folder.
        QTest::newRow("site with a slash in its name, by id, with a folder")
            << QStringLiteral(" site:00000000-0000-0000-0000-00000000000c/2024/june ") << QStringLiteral("Shots/2024")
            << QStringLiteral("site:00000000-0000-0000-0000-00000000000c/2024/june");
        // Unlike a site, the checked uploader writes its own name, "Img Host", not the setting's
        // spelling.
        QTest::newRow("uploader") << QStringLiteral("uploader:img host") << QStringLiteral("Img Host")
                                  << QStringLiteral("uploader:Img Host");
        QTest::newRow("clipboard") << QStringLiteral("clipboard") << QStringLiteral("Clipboard only")
                                   << QStringLiteral("clipboard");
        // Folders, unknown sites and settings that do not parse check no entry, and every entry
        // keeps its ordinary target.
        QTest::newRow("a folder: not in the menu") << QStringLiteral("folder:/tmp") << QString() << QString();
        QTest::newRow("a removed site") << QStringLiteral("site:Gone") << QString() << QString();
        QTest::newRow("unusable setting") << QStringLiteral("nowhere") << QString() << QString();
    }
    void menuChoices()
    {
        QFETCH(QString, current);
        QFETCH(QString, chosen);
        QFETCH(QString, chosenTarget);
        StorageSite pics = site(StorageKind::s3, QStringLiteral("Pics"));
        StorageSite backup = site(StorageKind::sftp, QStringLiteral("Backup"));
        backup.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));
        // Names the setting cannot carry: read back, each would be another site, a folder or none.
        StorageSite slashed = site(StorageKind::ftp, QStringLiteral("Shots/2024"));
        slashed.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000c}"));
        StorageSite twin = site(StorageKind::ftp, QStringLiteral("backup"));
        twin.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000d}"));
        StorageSite padded = site(StorageKind::ftp, QStringLiteral(" Pad "));
        padded.id = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000e}"));
        const QList<StorageSite> sites{pics, backup, slashed, twin, padded};
        // One uploader name is passed. The last argument is the current setting, which decides the
        // checked entry and its target.
        const QList<CaptureTargetChoice> choices = captureTargetChoices(sites, {QStringLiteral("Img Host")}, current);
        QStringList labels, targets, checked;
        for (const CaptureTargetChoice &choice : choices) {
            labels.append(choice.label);
            targets.append(choice.target);
            if (choice.chosen)
                checked.append(choice.label);
        }
        // The entries run: the endpoint, the sites in list order, the uploaders, then the
        // clipboard. Labels are the names unchanged, blanks included.
        QCOMPARE(labels, (QStringList{"HTTPS endpoint", "Pics", "Backup", "Shots/2024", "backup", " Pad ", "Img Host",
                                      "Clipboard only"}));
        // Pics and Backup are offered by name. Shots/2024, backup and " Pad " are offered by bare
        // id without braces, since their names would split at the slash, match Backup without
        // regard to case, or lose their blanks.
        QStringList offered{"endpoint", "site:Pics", "site:Backup", "site:00000000-0000-0000-0000-00000000000c",
                            "site:00000000-0000-0000-0000-00000000000d", "site:00000000-0000-0000-0000-00000000000e",
                            "uploader:Img Host", "clipboard"};
        // Only the checked entry's target may differ from its ordinary one, so that entry alone is
        // replaced by the row's expected text.
        if (!chosen.isEmpty())
            offered[labels.indexOf(chosen)] = chosenTarget;
        QCOMPARE(targets, offered);
        QCOMPARE(checked, chosen.isEmpty() ? QStringList() : QStringList{chosen});
        // choices[0] is the endpoint, so site i is entry i + 1. Parsing its target must find that
        // very element, compared by address, which keeps the twin and Backup apart.
        for (qsizetype i = 0; i < sites.size(); ++i) {
            const CaptureTarget read = CaptureTarget::parse(choices[i + 1].target);
            QCOMPARE(findSite(sites, read.name), &sites[i]);
            // The checked entry may keep a folder set by hand, and every other site entry must
            // name none.
            if (choices[i + 1].label != chosen)
                QCOMPARE(read.folder, QString());
        }
    }
};

QTEST_GUILESS_MAIN(TestCaptureTarget)
#include "tst_capturetarget.moc"
