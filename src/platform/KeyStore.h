#pragma once

#include "crypto/VaultKey.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace tesmor {

// Where the vault key lives between runs (the user's keyring). Calls block, possibly on a
// prompt of the keyring itself: call them from a worker, never from the UI thread.
class KeyStore {
public:
    // A look-up tells "no item" apart from "could not ask": only the first may lead to a new key.
    struct Lookup {
        enum class Status { found, missing, unavailable };
        Status status = Status::unavailable;
        std::optional<VaultKey> key; // set when found
        QString reason;              // why, when unavailable
    };

    virtual ~KeyStore() = default;
    virtual Lookup read() = 0;
    virtual void save(const VaultKey &key) = 0; // throws KeyStoreError
    virtual void remove() = 0;                  // outcome ignored
};

class KeyStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tesmor
