#pragma once

#include "platform/BootClock.h"
#include "platform/KeyStore.h"
#include "platform/PresenceCheck.h"

namespace tesmor {

// Stand-ins for a system without the service: every call reports the service unavailable.
class NullKeyStore final : public KeyStore {
public:
    Lookup read() override;
    void save(const VaultKey &key) override;
    void remove() override {}
};

class NullPresenceCheck final : public PresenceCheck {
public:
    Result verify(const QString &reason) override;
};

class NullBootClock final : public BootClock {
public:
    std::optional<qint64> bootTime() const override { return std::nullopt; }
};

} // namespace tesmor
