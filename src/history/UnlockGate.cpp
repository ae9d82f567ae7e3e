/*
 * Guards the vault key behind a presence check, and skips the check when the keyring still holds
 * the key in the same boot that was last unlocked. unlockIfNeeded compares the boot time stored in
 * settings with the current one and, on a match, reads the key on the worker pool. Otherwise, or
 * when the key is missing, it falls through to promptAndUnlock, which verifies presence, reads or
 * creates the key and records the boot time. After every await a QPointer check stops a coroutine
 * whose gate was destroyed meanwhile. Outcomes reach callers only through setLocked and
 * setUnlocked, which update the two properties and emit their signals.
 */
#include "history/UnlockGate.h"

#include "async/RunOn.h"
#include "crypto/VaultError.h"
#include "platform/BootClock.h"
#include "platform/KeyStore.h"
#include "platform/PresenceCheck.h"

namespace tesmor {

namespace {

// Prefix of every status that says why the gate stayed locked; the keyring's or presence check's
// text follows it.
const QString lockedPrefix = QStringLiteral("Locked \u2014 ");

} // namespace

const QString UnlockGate::reason = QStringLiteral("Unlock Tesmor clipboard history");

UnlockGate::UnlockGate(KeyStore &keyStore, PresenceCheck &presence, const BootClock &bootClock, QSettings &settings,
                       QThreadPool *worker, QObject *parent)
    : QObject(parent)
    , m_keyStore(keyStore)
    , m_presence(presence)
    , m_bootClock(bootClock)
    , m_settings(settings)
    , m_worker(worker)
    , m_statusText(QStringLiteral("Locked"))
{
}

QCoro::Task<> UnlockGate::unlockIfNeeded()
{
    if (m_isUnlocked && m_key)
        co_return;
    QPointer<UnlockGate> self(this);
    // A missing mark reads as 0. A boot clock with no answer never matches, so that case always
    // goes to the prompt.
    const qint64 markedBoot = m_settings.value(QLatin1String(bootTimeSetting), 0).toLongLong();
    const std::optional<qint64> bootTime = m_bootClock.bootTime();
    if (bootTime && *bootTime == markedBoot) {
        // A local reference lets the worker lambda capture the store itself instead of `this`.
        KeyStore &keyStore = m_keyStore;
        const KeyStore::Lookup lookup = co_await runOn(m_worker, [&keyStore] { return keyStore.read(); });
        if (!self)
            co_return;
        // A missing key is neither case here: it falls through to the prompt, which may create
        // one.
        if (lookup.status == KeyStore::Lookup::Status::found) {
            setUnlocked(*lookup.key);
            co_return;
        }
        if (lookup.status == KeyStore::Lookup::Status::unavailable) {
            // Asking for the password could not help: the key stays out of reach.
            setLocked(lockedPrefix + lookup.reason);
            co_return;
        }
    }
    co_await promptAndUnlock();
}

QCoro::Task<> UnlockGate::promptAndUnlock()
{
    if (m_isUnlocked && m_key)
        co_return;
    QPointer<UnlockGate> self(this);
    PresenceCheck &presence = m_presence;
    const PresenceCheck::Result check = co_await runOn(m_worker, [&presence] { return presence.verify(reason); });
    if (!self)
        co_return;
    // Unavailable only rewrites the status text and emits no isUnlockedChanged; cancelled and
    // failed go through setLocked.
    switch (check.outcome) {
    case PresenceCheck::Result::Outcome::unavailable:
        m_statusText = QStringLiteral("Password check unavailable");
        Q_EMIT statusTextChanged(m_statusText);
        co_return;
    case PresenceCheck::Result::Outcome::cancelled:
        setLocked(QStringLiteral("Locked \u2014 authentication cancelled"));
        co_return;
    case PresenceCheck::Result::Outcome::failed:
        setLocked(lockedPrefix + check.message);
        co_return;
    case PresenceCheck::Result::Outcome::verified:
        break;
    }

    // A new key is made only when the keyring says for certain that there is none: replacing a
    // key that merely could not be read would make the vault and the sites unreadable for good.
    KeyStore &keyStore = m_keyStore;
    // Carries either a key or the reason none was obtained, so the worker's result comes back as
    // one value.
    struct Obtained {
        std::optional<VaultKey> key;
        QString problem;
    };
    const Obtained obtained = co_await runOn(m_worker, [&keyStore]() -> Obtained {
        KeyStore::Lookup lookup = keyStore.read();
        switch (lookup.status) {
        case KeyStore::Lookup::Status::found:
            return {lookup.key, {}};
        case KeyStore::Lookup::Status::unavailable:
            return {std::nullopt, lookup.reason};
        case KeyStore::Lookup::Status::missing:
            break;
        }
        const VaultKey fresh = VaultKey::generate();
        try {
            keyStore.save(fresh);
        } catch (const KeyStoreError &) {
            // A failed save returns no key, so the freshly generated key is never used unless the
            // keyring holds it; the status shows the authFailed error's text.
            return {std::nullopt, QString::fromUtf8(VaultError(VaultError::Code::authFailed).what())};
        }
        return {fresh, {}};
    });
    if (!self)
        co_return;
    if (!obtained.key) {
        setLocked(lockedPrefix + obtained.problem);
        co_return;
    }
    // The mark is written only once a key is in hand, so a later unlockIfNeeded in this boot skips
    // the prompt. Without a boot time the old mark is removed, so no stale value can match.
    if (const auto bootTime = m_bootClock.bootTime())
        m_settings.setValue(QLatin1String(bootTimeSetting), *bootTime);
    else
        m_settings.remove(QLatin1String(bootTimeSetting));
    // sync writes the mark to storage now instead of at some later flush.
    m_settings.sync();
    setUnlocked(*obtained.key);
}

void UnlockGate::lock()
{
    m_key.reset();
    // Removing the mark makes the next unlockIfNeeded prompt again, even within the same boot.
    m_settings.remove(QLatin1String(bootTimeSetting));
    m_settings.sync();
    setLocked(QStringLiteral("Locked"));
}

void UnlockGate::setLocked(const QString &statusText)
{
    // isUnlockedChanged fires only on a real change, while statusTextChanged fires on every call,
    // even with the same text.
    if (m_isUnlocked) {
        m_isUnlocked = false;
        Q_EMIT isUnlockedChanged(false);
    }
    m_statusText = statusText;
    Q_EMIT statusTextChanged(m_statusText);
}

// Emits isUnlockedChanged even when the gate was already unlocked.
void UnlockGate::setUnlocked(const VaultKey &key)
{
    m_key = key;
    m_isUnlocked = true;
    Q_EMIT isUnlockedChanged(true);
    m_statusText = QStringLiteral("Unlocked");
    Q_EMIT statusTextChanged(m_statusText);
}

} // namespace tesmor
