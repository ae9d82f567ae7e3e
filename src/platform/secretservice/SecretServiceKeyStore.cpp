#include "platform/secretservice/SecretServiceKeyStore.h"

#include "platform/secretservice/SecretItemStore.h"

namespace tesmor {

namespace {

secretservice::Attributes keyAttributes()
{
    return {{"service", SecretServiceKeyStore::service}, {"account", SecretServiceKeyStore::account}};
}

} // namespace

KeyStore::Lookup SecretServiceKeyStore::read()
{
    secretservice::ItemLookup item = secretservice::lookupItem(keyAttributes());
    switch (item.status) {
    case secretservice::ItemLookup::Status::missing:
        return {Lookup::Status::missing, std::nullopt, {}};
    case secretservice::ItemLookup::Status::failed:
        return {Lookup::Status::unavailable, std::nullopt, QString::fromStdString(item.reason)};
    case secretservice::ItemLookup::Status::found:
        break;
    }
    // An item that exists but holds something else is damaged, not absent: replacing it with a
    // new key would make every sealed file unreadable for good.
    if (!VaultKey::isValidLength(item.secret.size()))
        return {Lookup::Status::unavailable, std::nullopt,
                QStringLiteral("The vault key in the keyring is damaged (%1 bytes instead of %2)")
                    .arg(item.secret.size())
                    .arg(VaultKey::size)};
    return {Lookup::Status::found, VaultKey::fromBytes(item.secret.data(), item.secret.size()), {}};
}

void SecretServiceKeyStore::save(const VaultKey &key)
{
    // Delete first so that no older item, under whatever label, survives next to the new one.
    if (auto reason = secretservice::clearItems(keyAttributes()))
        throw KeyStoreError(*reason);
    if (auto reason = secretservice::storeItem(keyAttributes(), label, key.data(), VaultKey::size))
        throw KeyStoreError(*reason);
}

void SecretServiceKeyStore::remove()
{
    secretservice::clearItems(keyAttributes());
}

} // namespace tesmor
