// The gate on the real keyring of the test desktop and a real PAM stack (pam_wrapper).
#include "history/UnlockGate.h"
#include "platform/null/NullPlatform.h"
#include "platform/pam/PamPresenceCheck.h"
#include "platform/secretservice/SecretServiceKeyStore.h"
#include "support/FakeConversation.h"
#include "support/FakePlatform.h"
#include "support/Peers.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace tesmor;

// Runs the gate against the Secret Service keyring on the session bus and a PamPresenceCheck, with
// FakeConversation scripting the person's answers.
class TestUnlockGateReal : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<QSettings> m_settings;
    SecretServiceKeyStore m_keys;
    FakeBootClock m_boot;
    QThreadPool m_worker;

    std::unique_ptr<UnlockGate> unlocked(KeyStore &keys, FakeConversation &person)
    {
        // The check lives only for this call, so the unlock is awaited here, before it is
        // destroyed.
        PamPresenceCheck pam(person);
        auto gate = std::make_unique<UnlockGate>(keys, pam, m_boot, *m_settings, &m_worker);
        QCoro::waitFor(gate->unlockIfNeeded());
        return gate;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The keyring is reached over the D-Bus session bus that DBUS_SESSION_BUS_ADDRESS names.
        TESMOR_REQUIRE_PEER("DBUS_SESSION_BUS_ADDRESS", bus);
        m_settings = std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    }

    void init()
    {
        // Removes the real keyring entry and clears settings, so each test starts as a first
        // launch.
        m_keys.remove();
        m_settings->clear();
        m_boot.time = 1'700'000'000;
    }

    // Leaves no entry behind in the desktop keyring.
    void cleanupTestCase() { m_keys.remove(); }

    void passwordThenSilentThenAfterReboot()
    {
        FakeConversation person({QStringLiteral("right-password")});
        auto first = unlocked(m_keys, person);
        QCOMPARE(first->statusText(), QStringLiteral("Unlocked"));
        QCOMPARE(person.questions.size(), 1);
        // The PAM prompt carries the gate's own reason text.
        QCOMPARE(person.questions.first().reason, UnlockGate::reason);
        const KeyStore::Lookup saved = m_keys.read();
        QCOMPARE(int(saved.status), int(KeyStore::Lookup::Status::found));
        QVERIFY(*saved.key == *first->key());

        // A conversation with no answers: any prompt here would show up in its questions, which
        // must stay empty.
        FakeConversation nobodyAsked;
        auto sameBoot = unlocked(m_keys, nobodyAsked);
        QVERIFY(sameBoot->isUnlocked());
        QVERIFY(nobodyAsked.questions.isEmpty());
        QVERIFY(*sameBoot->key() == *first->key());

        // New boot time: PAM asks once more, and the key already in the keyring is reused.
        m_boot.time = 1'700'500'000;
        FakeConversation afterReboot({QStringLiteral("right-password")});
        auto rebooted = unlocked(m_keys, afterReboot);
        QCOMPARE(afterReboot.questions.size(), 1);
        QVERIFY(*rebooted->key() == *first->key());
    }

    void wrongPasswordsAndCancel_data()
    {
        QTest::addColumn<QList<std::optional<QString>>>("answers");
        QTest::addColumn<QString>("statusPrefix");
        const std::optional<QString> wrong = QStringLiteral("wrong");
        QTest::newRow("three wrong") << QList<std::optional<QString>>{wrong, wrong, wrong}
                                     << QStringLiteral("Locked \u2014 ");
        // A wrong answer followed by no answer counts as a cancel.
        QTest::newRow("cancelled") << QList<std::optional<QString>>{wrong, std::nullopt}
                                   << QStringLiteral("Locked \u2014 authentication cancelled");
    }

    void wrongPasswordsAndCancel()
    {
        QFETCH(QList<std::optional<QString>>, answers);
        QFETCH(QString, statusPrefix);
        FakeConversation person(answers);
        auto gate = unlocked(m_keys, person);
        QVERIFY(!gate->isUnlocked());
        QVERIFY2(gate->statusText().startsWith(statusPrefix), qPrintable(gate->statusText()));
        // The prefix alone isn't enough; some reason text must follow it.
        QVERIFY(gate->statusText().size() > QStringLiteral("Locked \u2014 ").size());
        // A failed check leaves nothing in the keyring.
        QCOMPARE(int(m_keys.read().status), int(KeyStore::Lookup::Status::missing));
    }

    void nobodyToAskIsUnavailable()
    {
        // With this conversation PAM has no way to ask, and the gate shows the unavailable text
        // without a Locked prefix.
        FakeConversation person({}, false);
        auto gate = unlocked(m_keys, person);
        QCOMPARE(gate->statusText(), QStringLiteral("Password check unavailable"));
    }

    void keyringUnavailableKeepsItLocked()
    {
        // The right password still ends locked when no keyring exists, and the status carries the
        // key store's reason.
        NullKeyStore noKeyring;
        FakeConversation person({QStringLiteral("right-password")});
        auto gate = unlocked(noKeyring, person);
        QVERIFY(!gate->isUnlocked());
        QCOMPARE(gate->statusText(), QStringLiteral("Locked \u2014 No keyring is available"));
    }
};

QTEST_GUILESS_MAIN(TestUnlockGateReal)
#include "tst_unlockgate_real.moc"
