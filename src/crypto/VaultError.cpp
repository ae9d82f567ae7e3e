#include "crypto/VaultError.h"

namespace tesmor {

const char *VaultError::what() const noexcept
{
    switch (m_code) {
    case Code::cancelled:
        return "Unlock cancelled";
    case Code::authFailed:
        return "Could not verify it\u2019s you";
    case Code::noKey:
        return "Vault key is missing";
    case Code::corrupt:
        return "Clipboard vault is unreadable";
    case Code::notUnlocked:
        return "Clipboard history is locked";
    }
    return "Clipboard vault is unreadable";
}

} // namespace tesmor
