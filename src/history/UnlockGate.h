#pragma once

#include "crypto/VaultKey.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tesmor {

class BootClock;
class KeyStore;
class PresenceCheck;

// Holds the decision that the person at the keyboard proved their presence in this boot, and with
// it the vault key. Once unlocked it stays unlocked until lock().
class UnlockGate : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY isUnlockedChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    static constexpr const char *bootTimeSetting = "tesmor.unlockedBootTime";
    static const QString reason;

    // `worker` runs the blocking keyring and presence calls; `settings` keeps the boot-time mark.
    UnlockGate(KeyStore &keyStore, PresenceCheck &presence, const BootClock &bootClock, QSettings &settings,
               QThreadPool *worker, QObject *parent = nullptr);

    bool isUnlocked() const { return m_isUnlocked; }
    QString statusText() const { return m_statusText; }
    const std::optional<VaultKey> &key() const { return m_key; }

    // Unlocks silently when the boot-time mark matches this boot and the keyring has the key,
    // else asks for the person's presence. Never throws; the outcome is in the published values.
    QCoro::Task<> unlockIfNeeded();
    // Forgets the key and the proof of presence: the next unlock asks the person again.
    void lock();

Q_SIGNALS:
    void isUnlockedChanged(bool isUnlocked);
    void statusTextChanged(const QString &statusText);

private:
    QCoro::Task<> promptAndUnlock();
    void setLocked(const QString &statusText);
    void setUnlocked(const VaultKey &key);

    KeyStore &m_keyStore;
    PresenceCheck &m_presence;
    const BootClock &m_bootClock;
    QSettings &m_settings;
    QThreadPool *m_worker;
    bool m_isUnlocked = false;
    QString m_statusText;
    std::optional<VaultKey> m_key;
};

} // namespace tesmor
