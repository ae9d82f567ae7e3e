// The settings file: private to its owner whatever state it is found in and after Tesmor writes
// it, and read again when it is edited in place or saved the way editors do (a new file renamed
// over it), so that the change applies without a restart.
#include "app/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tesmor;

namespace {

const QString urlKey = QStringLiteral("tesmor.uploadURL");

// The permission bits of a path, -1 when it is missing.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Writes the file as an editor would; its permissions are changed only when they differ, since a
// change of them alone is an event a watcher sees.
bool writeWithMode(const QString &path, const QByteArray &contents, int mode)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size()
           && file.flush() && (modeOf(path) == mode || ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
}

QByteArray settingsText(const QString &url)
{
    return "[General]\ntesmor.uploadURL=" + url.toUtf8() + "\n";
}

} // namespace

class TestSettingsFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    QString folder() const { return m_home.filePath(QStringLiteral("config/Tesmor")); }
    QString file() const { return folder() + QStringLiteral("/Tesmor.conf"); }

private Q_SLOTS:
    void init()
    {
        QDir(m_home.filePath(QStringLiteral("config"))).removeRecursively();
    }

    // Whatever is found (nothing, or a file and folder that others may read), Tesmor leaves a
    // 0700 folder and a 0600 file with the settings that were there, and its own writes keep it so.
    void privateFromTheStartAndAfterWrites_data()
    {
        QTest::addColumn<int>("folderMode"); // -1: no folder
        QTest::addColumn<int>("fileMode");   // -1: no file
        QTest::newRow("first run") << -1 << -1;
        QTest::newRow("folder only") << 0755 << -1;
        QTest::newRow("world-readable file") << 0755 << 0644;
        QTest::newRow("group-writable file") << 0775 << 0660;
        QTest::newRow("already private") << 0700 << 0600;
    }
    void privateFromTheStartAndAfterWrites()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        if (folderMode >= 0) {
            QVERIFY(QDir().mkpath(folder()));
            QVERIFY(::chmod(QFile::encodeName(folder()).constData(), mode_t(folderMode)) == 0);
        }
        if (fileMode >= 0)
            QVERIFY(writeWithMode(file(), settingsText(QStringLiteral("https://kept.example/up")), fileMode));

        QSettings settings(file(), QSettings::IniFormat);
        SettingsFile settingsFile(settings);
        QCOMPARE(modeOf(folder()), 0700);
        QCOMPARE(modeOf(file()), 0600);
        QCOMPARE(settings.value(urlKey).toString(), fileMode >= 0 ? QStringLiteral("https://kept.example/up") : QString());

        settings.setValue(QStringLiteral("tesmor.uploadKey"), QStringLiteral("secret"));
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
        QCOMPARE(modeOf(file()), 0600);
        QCOMPARE(QSettings(file(), QSettings::IniFormat).value(QStringLiteral("tesmor.uploadKey")).toString(), QStringLiteral("secret"));
    }

    // The command line's own writes go through the same rule, without a watcher.
    void privateWithoutWatcher()
    {
        QVERIFY(QDir().mkpath(folder()));
        QVERIFY(::chmod(QFile::encodeName(folder()).constData(), 0755) == 0);
        QVERIFY(writeWithMode(file(), settingsText(QStringLiteral("https://kept.example/up")), 0644));
        keepSettingsPrivate(file());
        QCOMPARE(modeOf(folder()), 0700);
        QCOMPARE(modeOf(file()), 0600);
        QCOMPARE(QSettings(file(), QSettings::IniFormat).value(urlKey).toString(), QStringLiteral("https://kept.example/up"));
    }

    // Edits while Tesmor runs apply at once, and again at every later edit: in place, or saved as
    // a new world-readable file renamed over the old one (which Tesmor then makes private again;
    // an edit in place after such a save shows that the new file is watched too).
    void editsApplyAtOnce_data()
    {
        QTest::addColumn<QByteArray>("edits"); // i: written in place, r: new file renamed over it
        QTest::newRow("in place") << QByteArray("ii");
        QTest::newRow("renamed over, then in place") << QByteArray("rir");
    }
    void editsApplyAtOnce()
    {
        QFETCH(QByteArray, edits);
        QSettings settings(file(), QSettings::IniFormat);
        SettingsFile settingsFile(settings);
        QCOMPARE(settings.value(urlKey).toString(), QString());

        for (qsizetype i = 0; i < edits.size(); ++i) {
            const QString url = QStringLiteral("https://edit%1.example/%2").arg(i).arg(QString(i + 1, QLatin1Char('u')));
            if (edits.at(i) == 'r') {
                const QString saved = folder() + QStringLiteral("/.Tesmor.conf.swp");
                QVERIFY(writeWithMode(saved, settingsText(url), 0644));
                QVERIFY(::rename(QFile::encodeName(saved).constData(), QFile::encodeName(file()).constData()) == 0);
            } else {
                QVERIFY(writeWithMode(file(), settingsText(url), 0600));
            }
            QTRY_COMPARE(settings.value(urlKey).toString(), url);
            QTRY_COMPARE(modeOf(file()), 0600);
        }
    }
};

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
