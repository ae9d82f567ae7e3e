/*
 * Tests LoginItem against a FakeAutostart and a QSettings INI file in a temporary folder, checking
 * when launching at login gets registered and what choice is stored. init gives every test
 * function an emptied settings file and a freshly assigned fake, so the installed, registered and
 * refuses flags and the counters all start from the fake's defaults. syncOnLaunch is a coroutine
 * that the tests drive to completion with QCoro::waitFor before reading the fake's counters.
 * setEnabled is called directly, and its effect is read back both from isRegistered and from the
 * stored choice.
 */
#include "app/LoginItem.h"
#include "support/FakeDesktop.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;

class TestLoginItem : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated in each init on the same path inside m_dir, so it is held through a pointer.
    std::unique_ptr<QSettings> m_settings;
    FakeAutostart m_autostart;

private Q_SLOTS:
    void init()
    {
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        // clear drops keys left by the previous test function, because every function shares the
        // one file in m_dir.
        m_settings->clear();
        // Assigning a default-constructed fake starts registrations and legacyRemovals again from
        // zero for each row.
        m_autostart = FakeAutostart();
    }

    void syncOnLaunch_data()
    {
        QTest::addColumn<QVariant>("choice"); // invalid: never chosen
        QTest::addColumn<bool>("installed");
        QTest::addColumn<bool>("registeredBefore");
        QTest::addColumn<int>("registrations");
        // Columns: stored choice, whether the fake reports an installed build, whether it is
        // already registered, and how many registrations syncOnLaunch must make. For example, the
        // first row has no stored choice, an installed build and no registration, so it expects
        // one registration.
        QTest::newRow("first launch registers") << QVariant() << true << false << 1;
        QTest::newRow("turned off stays off") << QVariant(false) << true << false << 0;
        QTest::newRow("turned on") << QVariant(true) << true << false << 1;
        // A stored value that is neither absent nor false, here a string, must register just as
        // true does.
        QTest::newRow("anything else counts as on") << QVariant(QStringLiteral("maybe")) << true << false << 1;
        QTest::newRow("already registered") << QVariant() << true << true << 0;
        QTest::newRow("build tree never registers") << QVariant() << false << false << 0;
    }

    void syncOnLaunch()
    {
        QFETCH(QVariant, choice);
        QFETCH(bool, installed);
        QFETCH(bool, registeredBefore);
        QFETCH(int, registrations);
        // An invalid QVariant writes no key at all, which is the first-launch case.
        if (choice.isValid())
            m_settings->setValue(QLatin1String(LoginItem::choiceSetting), choice);
        m_settings->sync();
        // After sync, this second object reads the choice back from the INI text, as a later run
        // would.
        QSettings reread(m_settings->fileName(), QSettings::IniFormat); // as a new run reads it
        m_autostart.installed = installed;
        m_autostart.registered = registeredBefore;

        LoginItem item(m_autostart, reread);
        // waitFor blocks until the coroutine finishes, so the counters compared below are final.
        QCoro::waitFor(item.syncOnLaunch());
        QCOMPARE(m_autostart.registrations, registrations);
        QCOMPARE(m_autostart.legacyRemovals, 1); // at every launch, installed or not
    }

    void toggledTwiceComesBack()
    {
        // Empty settings and the default fake, so after syncOnLaunch the item is registered, as on
        // a first launch.
        LoginItem item(m_autostart, *m_settings);
        QCoro::waitFor(item.syncOnLaunch());
        QVERIFY(item.isRegistered());
        // Each toggle passes the opposite of the current state, so two toggles must return to
        // registered and leave true stored.
        item.setEnabled(!item.isRegistered());
        QVERIFY(!item.isRegistered());
        QCOMPARE(m_settings->value(QLatin1String(LoginItem::choiceSetting)), QVariant(false));
        item.setEnabled(!item.isRegistered());
        QVERIFY(item.isRegistered());
        QCOMPARE(m_settings->value(QLatin1String(LoginItem::choiceSetting)), QVariant(true));
    }

    void choiceIsKeptWhenTheDesktopRefuses()
    {
        // The fake starts registered and refuses changes, so turning launch at login off cannot
        // take effect on the desktop.
        m_autostart.registered = true;
        m_autostart.refuses = true;
        LoginItem item(m_autostart, *m_settings);
        item.setEnabled(false);
        QCOMPARE(m_settings->value(QLatin1String(LoginItem::choiceSetting)), QVariant(false));
        QVERIFY(item.isRegistered()); // the menu shows the real state
    }

    void buildTreeStoresTheChoiceOnly()
    {
        // installed false stands for a run from the build tree: setEnabled records the choice but
        // makes no registration.
        m_autostart.installed = false;
        LoginItem item(m_autostart, *m_settings);
        item.setEnabled(false);
        QCOMPARE(m_settings->value(QLatin1String(LoginItem::choiceSetting)), QVariant(false));
        QCOMPARE(m_autostart.registrations, 0);
    }
};

QTEST_GUILESS_MAIN(TestLoginItem)
#include "tst_loginitem.moc"
