#pragma once

#include <exception>

namespace tesmor {

// Errors of the vault and of the unlock gate; what() is the fixed text the user sees.
class VaultError : public std::exception {
public:
    enum class Code { cancelled, authFailed, noKey, corrupt, notUnlocked };

    explicit VaultError(Code code) : m_code(code) {}
    Code code() const { return m_code; }
    const char *what() const noexcept override;
    bool operator==(const VaultError &other) const { return m_code == other.m_code; }

private:
    Code m_code;
};

// A failure inside the cipher itself: a wrong key, altered or truncated data.
class CryptoError : public std::exception {
public:
    explicit CryptoError(const char *what) : m_what(what) {}
    const char *what() const noexcept override { return m_what; }

private:
    const char *m_what;
};

} // namespace tesmor
