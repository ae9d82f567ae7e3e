#pragma once

#include "platform/KeyStore.h"

namespace tesmor {

// The vault key as an item of the user's keyring (Secret Service): found by the attributes
// service and account, labelled for people who browse their keyring, holding the raw key bytes.
class SecretServiceKeyStore final : public KeyStore {
public:
    static constexpr const char *service = "com.vorlake.Tesmor";
    static constexpr const char *account = "vault-aes-key-v2";
    static constexpr const char *label = "Tesmor vault key";

    Lookup read() override;
    void save(const VaultKey &key) override;
    void remove() override;
};

} // namespace tesmor
