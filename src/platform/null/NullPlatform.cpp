#include "platform/null/NullPlatform.h"

namespace tesmor {

static const char noKeyring[] = "No keyring is available";

KeyStore::Lookup NullKeyStore::read()
{
    return {Lookup::Status::unavailable, std::nullopt, QString::fromLatin1(noKeyring)};
}

void NullKeyStore::save(const VaultKey &)
{
    throw KeyStoreError(noKeyring);
}

PresenceCheck::Result NullPresenceCheck::verify(const QString &)
{
    return {Result::Outcome::unavailable, {}};
}

} // namespace tesmor
