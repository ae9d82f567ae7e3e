#pragma once

// One item of the Secret Service, found by its attributes. Plain C++ on purpose: libsecret pulls
// in glib, whose headers must not meet Qt's in one translation unit.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tesmor::secretservice {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The secret bytes, wiped when released.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const unsigned char *data, std::size_t length) : m_bytes(data, data + length) {}
    SecretBytes(SecretBytes &&) = default;
    SecretBytes &operator=(SecretBytes &&) = default;
    ~SecretBytes();

    const unsigned char *data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

struct ItemLookup {
    enum class Status { found, missing, failed };
    Status status = Status::failed;
    SecretBytes secret; // when found
    std::string reason; // when failed
};

// Reads the first unlocked item that matches every attribute. Never unlocks anything: a locked
// item is reported as failed, not as missing, so that no caller mistakes it for "no item".
ItemLookup lookupItem(const Attributes &attributes);

// Deletes every unlocked item that matches. Returns the reason when the service could not be asked.
std::optional<std::string> clearItems(const Attributes &attributes);

// Stores a binary secret as a new item of the default collection (an existing item with the same
// attributes is replaced). Returns the reason when the service refused.
std::optional<std::string> storeItem(const Attributes &attributes, const std::string &label,
                                     const unsigned char *secret, std::size_t length);

} // namespace tesmor::secretservice
