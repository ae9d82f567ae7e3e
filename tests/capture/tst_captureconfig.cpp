// The capture settings: the command line split like a shell splits it (nothing expanded), the
// endpoint and key with their defaults, and which tool applies for a region, the screen or a window.
#include "capture/CaptureConfig.h"
#include "capture/CaptureTarget.h"
#include "platform/RegionCapture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace tesmor;

class TestCaptureConfig : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Each call opens a fresh QSettings on the same INI file in m_dir, so a value written through
    // one object is read by the CaptureConfig built on it.
    QSettings settings() const { return {m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat}; }

    // Empty executables in `bin` under these names: tools found on PATH.
    static void installTools(const QTemporaryDir &bin, const QStringList &names)
    {
        for (const QString &name : names) {
            QFile tool(bin.filePath(name));
            QVERIFY(tool.open(QIODevice::WriteOnly));
            tool.close();
            // Read and execute for the owner make the empty file count as a program when PATH is
            // searched. Only its name and this bit matter.
            QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        }
    }

private Q_SLOTS:
    // m_dir lives as long as the test object, so the settings file is deleted before every test
    // function and each one starts from unset values.
    void init() { QFile::remove(m_dir.filePath(QStringLiteral("settings.ini"))); }

    void splitsLikeAShell_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("words");
        // Runs of spaces and tabs separate words, and blanks at either end make no empty word.
        QTest::newRow("blanks") << QStringLiteral("  maim\t-s  {file} ") << QStringList{"maim", "-s", "{file}"};
        QTest::newRow("single quotes keep everything") << QStringLiteral("'/opt/my tools/grab' '$HOME \\ \"x\"'")
                                                       << QStringList{"/opt/my tools/grab", "$HOME \\ \"x\""};
        // Inside double quotes a backslash before a listed character such as a quote, a dollar
        // sign or another backslash gives that character alone. Before anything else, here n, the
        // backslash is kept, so "\n" stays two characters.
        QTest::newRow("double quotes escape four") << QStringLiteral("\"a \\\"b\\\" \\$c \\\\ \\n\"")
                                                   << QStringList{"a \"b\" $c \\ \\n"};
        QTest::newRow("backslash outside quotes") << QStringLiteral("a\\ b c\\'d") << QStringList{"a b", "c'd"};
        // Quoted and unquoted pieces with no blank between them join into one word: --out=, 'x y'
        // and "z" make "--out=x yz".
        QTest::newRow("joined quoting") << QStringLiteral("--out='x y'\"z\"") << QStringList{"--out=x yz"};
        // An empty pair of quotes still makes a word, unlike a run of blanks, so the words after
        // it keep their positions.
        QTest::newRow("empty quoted word") << QStringLiteral("tool '' {file}") << QStringList{"tool", "", "{file}"};
        // Semicolons, pipes, tildes, backquotes and $(...) are kept as plain words. Nothing is
        // expanded or treated as an operator.
        QTest::newRow("no shell") << QStringLiteral("grab {file}; rm -rf ~ | cat `id` $(id)")
                                  << QStringList{"grab", "{file};", "rm", "-rf", "~", "|", "cat", "`id`", "$(id)"};
    }
    void splitsLikeAShell()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, words);
        // A line that splits yields its words inside the optional. The next test covers the lines
        // that yield nullopt.
        QCOMPARE(splitCommandLine(line), std::optional<QStringList>(words));
    }

    void refusesWhatAShellWould_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("unclosed single") << QStringLiteral("grab 'x {file}");
        QTest::newRow("unclosed double") << QStringLiteral("grab \"x {file}");
        // A trailing backslash has nothing to escape, so the line is refused as a shell would
        // refuse it.
        QTest::newRow("lone backslash") << QStringLiteral("grab {file} \\");
    }
    void refusesWhatAShellWould()
    {
        QFETCH(QString, line);
        QCOMPARE(splitCommandLine(line), std::nullopt);
        QSettings written = settings();
        written.setValue(QStringLiteral("tesmor.captureCommand"), line);
        // Stored as tesmor.captureCommand, the same line makes captureCommand throw
        // RegionCaptureError rather than answer nullopt. An empty defaults path means no shipped
        // values are read.
        QVERIFY_THROWS_EXCEPTION(RegionCaptureError, CaptureConfig(written, QString()).captureCommand());
    }

    // A settings file written by hand: commas belong to the value, quotes of the file format go.
    void commandFromTheSettingsFile()
    {
        QFile file(m_dir.filePath(QStringLiteral("settings.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // QSettings' INI format reads an unquoted value holding commas as a list of strings, here
        // "maim -g 10x10+0" and "0 {file}". The expected words show that captureCommand joins them
        // back with the comma before splitting.
        file.write("[General]\ntesmor.captureCommand=maim -g 10x10+0,0 {file}\n");
        file.close();
        const QSettings read = settings();
        QCOMPARE(CaptureConfig(read, QString()).captureCommand(),
                 std::optional<QStringList>({"maim", "-g", "10x10+0,0", "{file}"}));
    }

    void endpointAndKey()
    {
        QSettings written = settings();
        // config keeps reading through `written`, so the values set below change its later
        // answers. With nothing set, the URL comes from the defaults file and is the placeholder.
        const CaptureConfig config(written, QStringLiteral(TESMOR_DEFAULTS_FILE));
        QVERIFY(config.hasPlaceholderUrl());
        QCOMPARE(config.uploadUrl(), QStringLiteral("https://upload.tesmor.invalid/ScreenCaptures/upload.php"));
        // Surrounding blanks and the newline are trimmed before the URL is used, and a URL of
        // one's own clears hasPlaceholderUrl.
        written.setValue(QStringLiteral("tesmor.uploadURL"), QStringLiteral(" https://upload.example.org/up.php \n"));
        QCOMPARE(config.uploadUrl(), QStringLiteral("https://upload.example.org/up.php"));
        QVERIFY(!config.hasPlaceholderUrl());

        // The shipped key: four letters, an underscore and 48 hexadecimal digits.
        const QString shipped = config.uploadKey();
        QVERIFY2(QRegularExpression(QStringLiteral("^[a-z]{4}_[0-9a-f]{48}$")).match(shipped).hasMatch(), qPrintable(shipped));
        // A key made only of blanks counts as unset and falls back to the shipped key. A real key
        // is trimmed like the URL.
        written.setValue(QStringLiteral("tesmor.uploadKey"), QStringLiteral("\n\t "));
        QCOMPARE(config.uploadKey(), shipped);
        written.setValue(QStringLiteral("tesmor.uploadKey"), QStringLiteral(" mine "));
        QCOMPARE(config.uploadKey(), QStringLiteral("mine"));
        written.remove(QStringLiteral("tesmor.uploadKey"));
        // A new CaptureConfig is built because the defaults file can only be given when it is
        // constructed.
        QCOMPARE(CaptureConfig(written, QString()).uploadKey(), QString()); // no defaults file installed
    }

    // The configured command comes first; else the first known tool found on PATH, in order.
    // The picture's format and JPEG quality: what the person wrote when it is usable; a quality
    // that is not a whole number from 1 to 100 counts as the default, a format other than jpeg or
    // png is refused.
    void formatAndQuality_data()
    {
        QTest::addColumn<QVariant>("format");
        QTest::addColumn<QVariant>("quality");
        QTest::addColumn<QString>("expectedFormat"); // empty: refused
        QTest::addColumn<int>("expectedQuality");
        // With neither setting written, the picture is a JPEG at quality 82, which is also the
        // value each unusable quality below falls back to.
        QTest::newRow("unset") << QVariant() << QVariant() << QStringLiteral("jpeg") << 82;
        // The format is trimmed and compared without case, and a quality stored as the text "100"
        // is read as a number.
        QTest::newRow("png, best") << QVariant(QStringLiteral(" PNG ")) << QVariant(QStringLiteral("100")) << QStringLiteral("png") << 100;
        // "jpg" is accepted as another spelling and reported as "jpeg", and 1 is the lowest
        // quality kept.
        QTest::newRow("jpg, lowest") << QVariant(QStringLiteral("jpg")) << QVariant(QStringLiteral("1")) << QStringLiteral("jpeg") << 1;
        QTest::newRow("quality 0") << QVariant() << QVariant(QStringLiteral("0")) << QStringLiteral("jpeg") << 82;
        QTest::newRow("quality 101") << QVariant() << QVariant(QStringLiteral("101")) << QStringLiteral("jpeg") << 82;
        QTest::newRow("quality not a number") << QVariant() << QVariant(QStringLiteral("high")) << QStringLiteral("jpeg") << 82;
        // A fraction is not rounded to 90 or 91. The whole value is refused and the default
        // stands.
        QTest::newRow("quality with a fraction") << QVariant() << QVariant(QStringLiteral("90.5")) << QStringLiteral("jpeg") << 82;
        // An unknown format does not fall back: captureFormat throws, while jpegQuality still
        // answers 82 because it does not depend on the format.
        QTest::newRow("webp") << QVariant(QStringLiteral("webp")) << QVariant() << QString() << 82;
    }
    void formatAndQuality()
    {
        QFETCH(QVariant, format);
        QFETCH(QVariant, quality);
        QFETCH(QString, expectedFormat);
        QFETCH(int, expectedQuality);
        QSettings values = settings();
        if (format.isValid())
            values.setValue(QStringLiteral("tesmor.captureFormat"), format);
        if (quality.isValid())
            values.setValue(QStringLiteral("tesmor.jpegQuality"), quality);
        const CaptureConfig config(values, QString());
        // The quality is checked before the format, so rows whose format throws still test it.
        QCOMPARE(config.jpegQuality(), expectedQuality);
        // For accepted rows the QCOMPARE inside runs as usual. For webp it is never reached, and
        // the catch checks that a refusal was expected and that its message quotes the setting's
        // name and the value written.
        try {
            QCOMPARE(config.captureFormat(), expectedFormat);
        } catch (const CaptureSettingError &refused) {
            QVERIFY2(expectedFormat.isEmpty(), refused.what());
            QVERIFY(QString::fromUtf8(refused.what()).contains(QStringLiteral("tesmor.captureFormat \"webp\"")));
        }
    }

    // A picture that could not be delivered goes to the save folder when one is set ("~" is the
    // home folder), else to Tesmor's folder among the pictures.
    void keptCaptureFolder()
    {
        QSettings values = settings();
        const CaptureConfig config(values, QString());
        // With no save folder set, the accessor is empty rather than a default. Only
        // keptCaptureFolder supplies one.
        QCOMPARE(config.captureSaveFolder(), QString());
        QCOMPARE(config.keptCaptureFolder(), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) + QStringLiteral("/Tesmor"));
        values.setValue(QStringLiteral("tesmor.captureSaveFolder"), QStringLiteral("~/Shots"));
        // A leading "~" is replaced by the home folder, so "~/Shots" becomes HOME/Shots, and a set
        // folder takes over from the Pictures default.
        QCOMPARE(config.captureSaveFolder(), QDir::homePath() + QStringLiteral("/Shots"));
        QCOMPARE(config.keptCaptureFolder(), QDir::homePath() + QStringLiteral("/Shots"));
    }

    void regionToolChoice()
    {
        QTemporaryDir bin;
        installTools(bin, {QStringLiteral("scrot"), QStringLiteral("maim")});
        const QByteArray path = qgetenv("PATH");
        // PATH is narrowed to the fresh folder, so only the empty tools installed above can be
        // found, whatever this machine has.
        qputenv("PATH", bin.path().toLocal8Bit());
        QSettings written = settings();
        const CaptureConfig config(written, QString());
        // With no command configured, maim is chosen over scrot although both are on PATH, and it
        // comes with its region-selecting arguments.
        const std::optional<QStringList> found = config.regionToolCommand();
        // A configured command wins over the tools found, and it comes back already split into
        // words.
        written.setValue(QStringLiteral("tesmor.captureCommand"), QStringLiteral("grab --to {file}"));
        const std::optional<QStringList> configured = config.regionToolCommand();
        QFile::remove(bin.filePath(QStringLiteral("maim")));
        QFile::remove(bin.filePath(QStringLiteral("scrot")));
        written.remove(QStringLiteral("tesmor.captureCommand"));
        const std::optional<QStringList> none = config.regionToolCommand();
        // PATH is restored before any QCOMPARE, because a failing QCOMPARE returns from the
        // function and would otherwise leave the narrowed PATH for later tests.
        qputenv("PATH", path);
        QCOMPARE(found, std::optional<QStringList>({"maim", "-s", "-u", "-f", "png", "{file}"}));
        QCOMPARE(configured, std::optional<QStringList>({"grab", "--to", "{file}"}));
        QCOMPARE(none, std::nullopt);
    }

    // The whole screen and the active window: the first tool on PATH that takes them unasked; a
    // tool that needs the window's id is passed over while it is unknown; tesmor.captureCommand
    // drags out regions, so it never stands in for them.
    void screenAndWindowTools_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<int>("mode");
        QTest::addColumn<quint64>("windowId");
        QTest::addColumn<QStringList>("expected"); // empty: none
        const QStringList all{"spectacle", "gnome-screenshot", "maim", "scrot"};
        QTest::newRow("screen, all") << all << int(CaptureMode::screen) << quint64(0)
                                     << QStringList{"spectacle", "-f", "-b", "-n", "-o", "{file}"};
        QTest::newRow("window, all") << all << int(CaptureMode::window) << quint64(0)
                                     << QStringList{"spectacle", "-a", "-b", "-n", "-o", "{file}"};
        QTest::newRow("screen, gnome") << QStringList{"gnome-screenshot", "scrot"} << int(CaptureMode::screen) << quint64(0)
                                       << QStringList{"gnome-screenshot", "-f", "{file}"};
        QTest::newRow("window, gnome") << QStringList{"gnome-screenshot"} << int(CaptureMode::window) << quint64(0)
                                       << QStringList{"gnome-screenshot", "-w", "-f", "{file}"};
        QTest::newRow("screen, maim") << QStringList{"maim", "scrot"} << int(CaptureMode::screen) << quint64(0)
                                      << QStringList{"maim", "-u", "-f", "png", "{file}"};
        // maim takes the window by id, passed in decimal: 0x1e00007 is 31457287.
        QTest::newRow("window, maim") << QStringList{"maim", "scrot"} << int(CaptureMode::window) << quint64(0x1e00007)
                                      << QStringList{"maim", "-u", "-f", "png", "-i", "31457287", "{file}"};
        // An id of 0 means unknown. maim cannot take a window without it, so the next tool that
        // can, scrot, is used instead.
        QTest::newRow("window unknown, maim passed over") << QStringList{"maim", "scrot"} << int(CaptureMode::window)
                                                          << quint64(0) << QStringList{"scrot", "-u", "-o", "{file}"};
        QTest::newRow("window unknown, maim alone") << QStringList{"maim"} << int(CaptureMode::window) << quint64(0)
                                                    << QStringList();
        QTest::newRow("screen, scrot") << QStringList{"scrot"} << int(CaptureMode::screen) << quint64(0)
                                       << QStringList{"scrot", "-o", "{file}"};
        QTest::newRow("screen, none") << QStringList() << int(CaptureMode::screen) << quint64(0) << QStringList();
    }

    void screenAndWindowTools()
    {
        QFETCH(QStringList, installed);
        QFETCH(int, mode);
        QFETCH(quint64, windowId);
        QFETCH(QStringList, expected);
        QTemporaryDir bin;
        installTools(bin, installed);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        QSettings written = settings();
        // A capture command is configured in every row to show that it is ignored for screen and
        // window captures.
        written.setValue(QStringLiteral("tesmor.captureCommand"), QStringLiteral("grab --to {file}"));
        const std::optional<QStringList> chosen = CaptureConfig(written, QString()).toolCommand(CaptureMode(mode), windowId);
        // PATH is put back before the comparison, so a failing row does not leave it narrowed.
        qputenv("PATH", path);
        QCOMPARE(chosen, expected.isEmpty() ? std::nullopt : std::optional<QStringList>(expected));
    }
};

QTEST_GUILESS_MAIN(TestCaptureConfig)
#include "tst_captureconfig.moc"
