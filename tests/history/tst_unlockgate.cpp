/*
 * Tests UnlockGate against fake keyring, presence-check and boot-clock objects, with settings kept
 * in an INI file under a temporary directory. Each test builds a gate with makeGate and runs
 * unlockIfNeeded to completion through unlock. It then checks the gate's state and status text,
 * and what the gate did to the fakes: prompt count, key reads and saves, and the boot time written
 * to settings. The tests pin down when a prompt happens: once per boot, on every launch when the
 * boot time can't be read, and never twice on one gate. Failed checks leave the gate locked, save
 * no key and record no boot time.
 */
#include "history/UnlockGate.h"
#include "support/FakePlatform.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;
using Outcome = PresenceCheck::Result::Outcome;

class TestUnlockGate : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Recreated and cleared by init, so every test starts from an empty settings file in m_dir.
    std::unique_ptr<QSettings> m_settings;
    FakeKeyStore m_keys;
    FakePresenceCheck m_presence;
    FakeBootClock m_boot;
    QThreadPool m_worker;

    std::unique_ptr<UnlockGate> makeGate()
    {
        return std::make_unique<UnlockGate>(m_keys, m_presence, m_boot, *m_settings, &m_worker);
    }

    // waitFor blocks until the unlock coroutine has finished, so the assertions after each call
    // see its final state.
    void unlock(UnlockGate &gate) { QCoro::waitFor(gate.unlockIfNeeded()); }

private Q_SLOTS:
    void init()
    {
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        m_settings->clear();
        m_keys.reset();
        m_presence.reset();
        // Fixed boot time, so a successful unlock must store exactly this value, as checked in
        // firstLaunchMakesAndKeepsAKey.
        m_boot.time = 1'700'000'000;
    }

    void firstLaunchMakesAndKeepsAKey()
    {
        m_presence.results = {{Outcome::verified, {}}};
        auto gate = makeGate();
        QSignalSpy unlocked(gate.get(), &UnlockGate::isUnlockedChanged);
        unlock(*gate);
        QCOMPARE(m_presence.calls, 1);
        QVERIFY(gate->isUnlocked());
        QCOMPARE(gate->statusText(), QStringLiteral("Unlocked"));
        QVERIFY(m_keys.stored && gate->key() && *gate->key() == *m_keys.stored);
        QCOMPARE(m_settings->value(QLatin1String(UnlockGate::bootTimeSetting)).toLongLong(), 1'700'000'000);
        // One emission for the single locked-to-unlocked transition.
        QCOMPARE(unlocked.count(), 1);

        // Further calls touch nothing.
        const int reads = m_keys.reads;
        // A second call on an unlocked gate must neither read the keyring nor prompt: reads and
        // calls stay as they were.
        unlock(*gate);
        QCOMPARE(m_keys.reads, reads);
        QCOMPARE(m_presence.calls, 1);
    }

    void sameBootIsSilentRebootAsksAgain()
    {
        m_presence.results = {{Outcome::verified, {}}, {Outcome::verified, {}}};
        unlock(*makeGate());
        const VaultKey first = *m_keys.stored;

        // The stored boot time matches the clock, so this gate unlocks from the keyring without a
        // prompt.
        auto sameBoot = makeGate();
        unlock(*sameBoot);
        QCOMPARE(m_presence.calls, 1);
        QVERIFY(sameBoot->isUnlocked() && *sameBoot->key() == first);

        // A changed boot time counts as a reboot: the next gate prompts again but reuses the saved
        // key, so saves stays 1.
        m_boot.time = 1'700'100'000;
        auto afterReboot = makeGate();
        unlock(*afterReboot);
        QCOMPARE(m_presence.calls, 2);
        QVERIFY(afterReboot->isUnlocked() && *afterReboot->key() == first);
        QCOMPARE(m_keys.saves, 1);
    }

    void unreadableBootTimeAlwaysAsks()
    {
        // With no boot time, nothing can prove the same boot, so each of the two gates prompts: 2
        // calls.
        m_boot.time.reset();
        m_presence.results = {{Outcome::verified, {}}, {Outcome::verified, {}}};
        unlock(*makeGate());
        unlock(*makeGate());
        QCOMPARE(m_presence.calls, 2);
    }

    void failedChecksStayLocked_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("status");
        // Cancelled shows a fixed reason, failed passes the check's message after the "Locked — "
        // prefix, and unavailable has no prefix at all.
        QTest::newRow("cancelled") << int(Outcome::cancelled) << QString()
                                   << QStringLiteral("Locked \u2014 authentication cancelled");
        QTest::newRow("failed") << int(Outcome::failed) << QStringLiteral("Authentication failure")
                                << QStringLiteral("Locked \u2014 Authentication failure");
        QTest::newRow("no method") << int(Outcome::unavailable) << QString()
                                   << QStringLiteral("Password check unavailable");
    }

    void failedChecksStayLocked()
    {
        QFETCH(int, outcome);
        QFETCH(QString, message);
        QFETCH(QString, status);
        m_presence.results = {{Outcome(outcome), message}};
        auto gate = makeGate();
        unlock(*gate);
        QVERIFY(!gate->isUnlocked());
        QVERIFY(!gate->key());
        QCOMPARE(gate->statusText(), status);
        QCOMPARE(m_keys.saves, 0);
        // No boot time is written after a failed check, so the next launch prompts again.
        QVERIFY(!m_settings->contains(QLatin1String(UnlockGate::bootTimeSetting)));
    }

    // A keyring that cannot be asked must never lead to a new key: that would orphan the vault.
    void unavailableKeyringWritesNoKey()
    {
        m_keys.unavailableReason = QStringLiteral("The keyring is locked");
        m_presence.results = {{Outcome::verified, {}}};
        auto gate = makeGate();
        unlock(*gate);
        QVERIFY(!gate->isUnlocked());
        QCOMPARE(gate->statusText(), QStringLiteral("Locked \u2014 The keyring is locked"));
        QCOMPARE(m_keys.saves, 0);

        // Same boot, key present but the keyring refuses: no prompt, no new key.
        m_settings->setValue(QLatin1String(UnlockGate::bootTimeSetting), *m_boot.time);
        auto again = makeGate();
        unlock(*again);
        QCOMPARE(m_presence.calls, 1);
        QCOMPARE(again->statusText(), QStringLiteral("Locked \u2014 The keyring is locked"));
        QCOMPARE(m_keys.saves, 0);
    }

    void refusedSaveReportsAuthFailure()
    {
        m_keys.failSaves = true;
        m_presence.results = {{Outcome::verified, {}}};
        auto gate = makeGate();
        unlock(*gate);
        QVERIFY(!gate->isUnlocked());
        // A keyring that refuses the save gives the generic failure text rather than a keyring
        // reason.
        QCOMPARE(gate->statusText(), QStringLiteral("Locked \u2014 Could not verify it\u2019s you"));
    }

    void missingKeyInSameBootAsksAndMakesOne()
    {
        // Boot time recorded but no key stored: the gate still prompts before making and saving a
        // key.
        m_settings->setValue(QLatin1String(UnlockGate::bootTimeSetting), *m_boot.time);
        m_presence.results = {{Outcome::verified, {}}};
        auto gate = makeGate();
        unlock(*gate);
        QCOMPARE(m_presence.calls, 1);
        QVERIFY(gate->isUnlocked());
        QCOMPARE(m_keys.saves, 1);
    }
};

QTEST_GUILESS_MAIN(TestUnlockGate)
#include "tst_unlockgate.moc"
