#include "crypto/CryptoLibrary.h"

#include <openssl/crypto.h>

namespace tesmor {

void leaveCryptoStateToProcessEnd()
{
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

} // namespace tesmor
