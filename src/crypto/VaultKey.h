#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <memory>

namespace tesmor {

// The 256-bit vault key. Copies share one buffer that is wiped when the last copy goes away,
// so handing the key to a worker task never leaves stray copies of it in freed memory.
class VaultKey {
public:
    static constexpr std::size_t size = 32;
    using Bytes = std::array<unsigned char, size>;

    static VaultKey generate();                     // from the system's secure random source
    static VaultKey fromBytes(const unsigned char *data, std::size_t length); // length must be 32
    static bool isValidLength(std::size_t length) { return length == size; }

    const unsigned char *data() const { return m_bytes->data(); }
    bool operator==(const VaultKey &other) const;

private:
    struct Wiped : Bytes {
        ~Wiped();
    };
    VaultKey() : m_bytes(std::make_shared<Wiped>()) {}
    std::shared_ptr<Wiped> m_bytes;
};

} // namespace tesmor
