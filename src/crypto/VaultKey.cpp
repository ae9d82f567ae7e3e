#include "crypto/VaultKey.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace tesmor {

VaultKey::Wiped::~Wiped()
{
    OPENSSL_cleanse(data(), size());
}

VaultKey VaultKey::generate()
{
    VaultKey key;
    if (RAND_bytes(key.m_bytes->data(), int(size)) != 1)
        throw std::runtime_error("The system's random source failed");
    return key;
}

VaultKey VaultKey::fromBytes(const unsigned char *data, std::size_t length)
{
    if (!isValidLength(length))
        throw std::invalid_argument("A vault key has 32 bytes");
    VaultKey key;
    std::copy(data, data + length, key.m_bytes->begin());
    return key;
}

bool VaultKey::operator==(const VaultKey &other) const
{
    return CRYPTO_memcmp(data(), other.data(), size) == 0;
}

} // namespace tesmor
