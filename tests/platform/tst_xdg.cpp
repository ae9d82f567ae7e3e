// The XDG side of the desktop: desktop files (reading, Exec quoting), the look-up of a running
// program's desktop entry, and launch at login through an autostart entry.
#include "platform/xdg/DesktopFile.h"
#include "platform/xdg/XdgAutostart.h"
#include "platform/xdg/XdgDesktopEntries.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <ctime>
#include <sys/time.h>

using namespace tesmor;

namespace {

// Tests the XDG code: parsing desktop files and quoting Exec arguments, finding a program's
// desktop entry by executable, window class or desktop id, telling an installed run from a build
// tree, and registering launch at login with an autostart entry, including removal of legacy
// entries. Before every test and data row, `init` empties one temporary tree and points
// XDG_DATA_HOME, XDG_DATA_DIRS and XDG_CONFIG_HOME into it, so files written by one test never
// reach the next. `writeFile` creates the missing parent folders, writes the bytes, and sets
// permissions only when some are given.
void writeFile(const QString &path, const QByteArray &contents, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// Owner read, write and execute, so the scripts written here can be run or found as executables.
const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

class TestXdg : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // PATH as the process started with; `init` restores it because `legacyEntriesGo` narrows PATH
    // to a fake bin folder.
    QByteArray m_oldPath;

    // The user's data folder; `system` below is the only system data folder, so entries placed in
    // either are the only ones the lookups can see.
    QString home() const { return m_dir.filePath(QStringLiteral("home")); }
    QString system() const { return m_dir.filePath(QStringLiteral("system")); }

private Q_SLOTS:
    // Saved once, before any test changes PATH.
    void initTestCase() { m_oldPath = qgetenv("PATH"); }

    void init()
    {
        // Removing and recreating the folder gives each test an empty tree; QTemporaryDir still
        // deletes it when the test object goes.
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
        qputenv("XDG_DATA_HOME", home().toUtf8());
        qputenv("XDG_DATA_DIRS", system().toUtf8());
        // Autostart entries are written under config/autostart in this folder.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(QStringLiteral("config")).toUtf8());
        qputenv("PATH", m_oldPath);
    }

    void execQuotingRoundTrips_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("/usr/bin/tesmor");
        QTest::newRow("space") << QStringLiteral("/opt/My Apps/bin/tesmor");
        QTest::newRow("shell characters") << QStringLiteral("/tmp/a\"b`c$d\\e'f/bin/tesmor");
        // The round trip holds only if the quoting keeps "%u" in the path from being read back as
        // a field code.
        QTest::newRow("field code look-alike") << QStringLiteral("/tmp/100%u/bin/tesmor");
    }

    void execQuotingRoundTrips()
    {
        QFETCH(QString, path);
        // The quoted path is followed by an unquoted argument, so parsing must end the first
        // argument at the closing quote and answer exactly two arguments.
        const QByteArray line = "[Desktop Entry]\nExec=" + DesktopFile::quoteExecArgument(path).toUtf8() + " --flag\n";
        QCOMPARE(DesktopFile::parse(line).execArguments(), (QStringList{path, QStringLiteral("--flag")}));
    }

    void readsTheMainGroupOnly()
    {
        // Expected: the first Name wins over the later repeat, Name[de] is a different key, the \s
        // and \n escapes decode, the comment line is skipped, and keys of the action group are not
        // read.
        const DesktopFile file = DesktopFile::parse("# comment\n[Desktop Entry]\nName=Editor\nName[de]=Bearbeiter\n"
                                                    "Comment=two\\slines\\nhere\nName=ignored repeat\n"
                                                    "[Desktop Action new]\nExec=elsewhere\n");
        QCOMPARE(file.value(QStringLiteral("Name")), QStringLiteral("Editor"));
        QCOMPARE(file.value(QStringLiteral("Comment")), QStringLiteral("two lines\nhere"));
        QVERIFY(file.value(QStringLiteral("Exec")).isEmpty());
    }

    void findsTheEntryOfAProgram()
    {
        const QString editor = m_dir.filePath(QStringLiteral("bin/editor"));
        writeFile(editor, "#!/bin/sh\n", runnable);
        // Looked up through the link, the entry whose Exec names the linked file must still be
        // found.
        QFile::link(editor, m_dir.filePath(QStringLiteral("bin/editor-link")));
        const QString shared = m_dir.filePath(QStringLiteral("bin/launcher"));
        writeFile(shared, "#!/bin/sh\n", runnable);
        const QString apps = home() + QStringLiteral("/applications/");
        writeFile(apps + QStringLiteral("org.example.Editor.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Editor\nExec=\"" + editor.toUtf8() + "\" %F\n");
        // An entry in a subfolder gets an id with the folder joined by a dash, here
        // vendor-viewer.desktop.
        writeFile(apps + QStringLiteral("vendor/viewer.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer\nStartupWMClass=ViewerMain\n");
        // Two entries start the same launcher, so a lookup by that executable answers neither.
        writeFile(apps + QStringLiteral("one.desktop"), "[Desktop Entry]\nType=Application\nName=One\nExec=" + shared.toUtf8() + " one\n");
        writeFile(apps + QStringLiteral("two.desktop"), "[Desktop Entry]\nType=Application\nName=Two\nExec=" + shared.toUtf8() + " two\n");
        // The user's own entry hides the system's entry of the same id.
        writeFile(apps + QStringLiteral("hidden.desktop"), "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
        writeFile(system() + QStringLiteral("/applications/hidden.desktop"),
                  "[Desktop Entry]\nType=Application\nName=System\nExec=x\nStartupWMClass=HiddenClass\n");

        // Built after every file is written; it must still see the entry added below.
        const XdgDesktopEntries entries;
        const std::optional<DesktopEntry> byPath = entries.byExecutable(m_dir.filePath(QStringLiteral("bin/editor-link")));
        QVERIFY(byPath);
        QCOMPARE(byPath->id, QStringLiteral("org.example.Editor.desktop"));
        QCOMPARE(byPath->name, QStringLiteral("Editor"));
        const std::optional<DesktopEntry> byClass = entries.byWindowClass(QStringLiteral("ViewerMain"));
        QVERIFY(byClass);
        QCOMPARE(byClass->id, QStringLiteral("vendor-viewer.desktop"));
        QCOMPARE(entries.byDesktopId(QStringLiteral("vendor-viewer.desktop")).value_or(DesktopEntry()).name,
                 QStringLiteral("Viewer"));
        // The user's hidden entry hides the system entry of the same id, so neither the id nor its
        // window class finds it.
        QVERIFY(!entries.byDesktopId(QStringLiteral("hidden.desktop")));
        QVERIFY(!entries.byExecutable(shared)); // two entries start it: it names neither
        QVERIFY(!entries.byWindowClass(QStringLiteral("HiddenClass")));
        // Not installed yet; the same `entries` object must find it after the folder's time moves.
        QVERIFY(!entries.byWindowClass(QStringLiteral("Later")));

        writeFile(apps + QStringLiteral("later.desktop"),
                  "[Desktop Entry]\nType=Application\nName=Later\nExec=later\nStartupWMClass=Later\n");
        // The folder's time moves in steps of a few milliseconds: make the change visible at once.
        const timeval later[2] = {{std::time(nullptr) + 5, 0}, {std::time(nullptr) + 5, 0}};
        // Both the access and the modification time are set five seconds ahead; 0 means the call
        // succeeded.
        QCOMPARE(::utimes(QFile::encodeName(apps).constData(), later), 0);
        QVERIFY(entries.byWindowClass(QStringLiteral("Later"))); // installed while running
    }

    void installedLocation_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("withDesktopEntry");
        QTest::addColumn<bool>("installed");
        // Installed only when the executable sits in a bin folder whose prefix has
        // share/applications with the Tesmor entry.
        QTest::newRow("prefix with its entry") << QStringLiteral("prefix/bin/tesmor") << true << true;
        QTest::newRow("prefix without entry") << QStringLiteral("prefix/bin/tesmor") << false << false;
        // Here the entry lands at m_dir/share/applications, beside build, yet the executable is
        // not in a bin folder, so the answer is false.
        QTest::newRow("build tree") << QStringLiteral("build/tesmor") << true << false;
    }

    void installedLocation()
    {
        QFETCH(QString, executable);
        QFETCH(bool, withDesktopEntry);
        QFETCH(bool, installed);
        const QString path = m_dir.filePath(executable);
        // The permissions named in the anonymous namespace above.
        writeFile(path, "", ::runnable);
        if (withDesktopEntry) {
            writeFile(QFileInfo(path).dir().filePath(QStringLiteral("../share/applications/com.vorlake.Tesmor.desktop")),
                      "[Desktop Entry]\n");
        }
        QCOMPARE(XdgAutostart(path).runsInstalled(), installed);
    }

    void registration()
    {
        // The space in the path must survive quoting in the entry's Exec line and come back as one
        // argument.
        const QString program = m_dir.filePath(QStringLiteral("my prefix/bin/tesmor"));
        XdgAutostart autostart(program);
        QVERIFY(!autostart.isRegistered());
        autostart.setRegistered(true);
        QVERIFY(autostart.isRegistered());
        const QString entry = m_dir.filePath(QStringLiteral("config/autostart/com.vorlake.Tesmor.desktop"));
        QCOMPARE(autostart.entryPath(), entry);
        QCOMPARE(DesktopFile::read(entry).execArguments(), QStringList{program});
        // Started by GNOME and by Plasma (once its panel is up), and a valid entry for both.
        QVERIFY(DesktopFile::read(entry).isTrue(QStringLiteral("X-GNOME-Autostart-enabled")));
        QCOMPARE(DesktopFile::read(entry).value(QStringLiteral("X-KDE-autostart-phase")), QStringLiteral("2"));
        QProcess validate;
        // Both a non-zero exit and any printed warning fail the check.
        validate.start(QStringLiteral("desktop-file-validate"), {entry});
        QVERIFY(validate.waitForFinished(30'000));
        QVERIFY2(validate.exitCode() == 0 && validate.readAllStandardOutput().isEmpty(), qPrintable(entry));

        // An entry with Hidden=true counts as unregistered; registering rewrites it, and
        // unregistering deletes the file rather than hiding it.
        writeFile(entry, "[Desktop Entry]\nType=Application\nExec=tesmor\nHidden=true\n"); // turned off by the desktop
        QVERIFY(!autostart.isRegistered());
        autostart.setRegistered(true);
        QVERIFY(autostart.isRegistered());
        autostart.setRegistered(false);
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!autostart.isRegistered());
    }

    void legacyEntriesGo_data()
    {
        QTest::addColumn<bool>("withSystemctl");
        QTest::newRow("systemd") << true;
        QTest::newRow("no systemd") << false;
    }

    void legacyEntriesGo()
    {
        QFETCH(bool, withSystemctl);
        const QString bin = m_dir.filePath(QStringLiteral("fakebin"));
        const QString record = m_dir.filePath(QStringLiteral("systemctl.args"));
        if (withSystemctl)
            writeFile(bin + QStringLiteral("/systemctl"), "#!/bin/sh\necho \"$@\" > '" + record.toUtf8() + "'\nexit 5\n", runnable);
        qputenv("PATH", bin.toUtf8()); // no other systemctl can be found
        const QString legacy = m_dir.filePath(QStringLiteral("config/autostart/com.vorlake.Quenlaro.desktop"));
        writeFile(legacy, "[Desktop Entry]\nExec=quenlaro\n");

        XdgAutostart autostart(QStringLiteral("/usr/bin/tesmor"));
        QCoro::waitFor(autostart.removeLegacyEntries());
        QVERIFY(!QFile::exists(legacy));
        QFile args(record);
        // Without systemctl on PATH nothing writes the record, so it cannot be opened.
        QCOMPARE(args.open(QIODevice::ReadOnly), withSystemctl);
        if (withSystemctl)
            QCOMPARE(args.readAll(), QByteArray("--user disable --now com.vorlake.Quenlaro.service\n"));
    }
};

// Runs under a QCoreApplication: no display is needed here.
QTEST_GUILESS_MAIN(TestXdg)
#include "tst_xdg.moc"
