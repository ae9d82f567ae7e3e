/*
 * Wraps libsecret's synchronous calls behind plain C++ types. Each public function opens a
 * SecretService session of its own, builds an attribute hash table that borrows the caller's
 * strings, makes one call and turns any GError into a reason string. unique_ptr aliases with C
 * release functions free the service, table, list, value and error on every return path.
 */
#include "platform/secretservice/SecretItemStore.h"

#include <libsecret/secret.h>

#include <string.h>

#include <memory>

namespace tesmor::secretservice {

namespace {

// Releases with the C library's own function.
template<auto release>
struct Releaser {
    // `release` is a function passed as a template argument, so each alias names its deleter in
    // the type and needs no stored pointer.
    void operator()(auto *object) const { release(object); }
};

using ErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using ServicePtr = std::unique_ptr<SecretService, Releaser<g_object_unref>>;
using TablePtr = std::unique_ptr<GHashTable, Releaser<g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Releaser<secret_value_unref>>;

struct ItemListReleaser {
    // Unrefs each item in the list, then frees the list nodes.
    void operator()(GList *items) const { g_list_free_full(items, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListReleaser>;

std::string describe(const GError *error)
{
    // Covers a null error and an error without a message alike.
    return error && error->message ? error->message : "unknown error";
}

// The table borrows the strings of `attributes`, which must outlive it.
TablePtr attributeTable(const Attributes &attributes)
{
    // Created without destroy functions, so dropping the table frees none of the borrowed strings;
    // with a repeated name the later value replaces the earlier.
    TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto &[name, value] : attributes)
        g_hash_table_insert(table.get(), const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str()));
    return table;
}

// A connection of our own for each operation rather than libsecret's process-wide one: calls come
// from whichever worker thread runs them, and a restarted keyring daemon needs a fresh session.
ServicePtr openService(std::string &reason)
{
    GError *error = nullptr;
    // SECRET_SERVICE_OPEN_SESSION sets up the session that secret values are transferred through,
    // needed because lookupItem loads secrets.
    ServicePtr service(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                                nullptr, &error));
    // Takes the error at once so it is freed on either path; it is still read below through the
    // raw pointer.
    ErrorPtr owned(error);
    if (!service)
        reason = "The keyring cannot be reached: " + describe(error);
    return service;
}

} // namespace

SecretBytes::~SecretBytes()
{
    // explicit_bzero is not removed by the optimizer the way a plain memset before freeing can be.
    if (!m_bytes.empty())
        explicit_bzero(m_bytes.data(), m_bytes.size());
}

ItemLookup lookupItem(const Attributes &attributes)
{
    // Starts as failed with an empty reason; each early return keeps that status.
    ItemLookup lookup;
    ServicePtr service = openService(lookup.reason);
    if (!service)
        return lookup;

    TablePtr table = attributeTable(attributes);
    GError *error = nullptr;
    // Unlocked items come first in the result; locked ones keep their secret to themselves.
    ItemListPtr items(secret_service_search_sync(service.get(), nullptr, table.get(),
                                                 SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                                 nullptr, &error));
    ErrorPtr owned(error);
    // The error is checked first, because a null list alone cannot tell failure from no match.
    if (error) {
        lookup.reason = "The keyring refused the search: " + describe(error);
        return lookup;
    }
    // An empty GList is a null pointer: nothing matched.
    if (!items) {
        lookup.status = ItemLookup::Status::missing;
        return lookup;
    }

    // Only the first match is read; given the ordering above, a locked first item means no match
    // is unlocked, which is reported as failed.
    auto *item = static_cast<SecretItem *>(items->data);
    if (secret_item_get_locked(item)) {
        lookup.reason = "The keyring is locked";
        return lookup;
    }
    ValuePtr value(secret_item_get_secret(item));
    // A null value is treated as a failure rather than as a missing item.
    if (!value) {
        lookup.reason = "The keyring did not hand out the secret";
        return lookup;
    }
    gsize length = 0;
    const gchar *bytes = secret_value_get(value.get(), &length);
    // The bytes are copied into SecretBytes before value is unreffed on return.
    lookup.secret = SecretBytes(reinterpret_cast<const unsigned char *>(bytes), length);
    lookup.status = ItemLookup::Status::found;
    return lookup;
}

std::optional<std::string> clearItems(const Attributes &attributes)
{
    std::string reason;
    ServicePtr service = openService(reason);
    if (!service)
        return reason;

    TablePtr table = attributeTable(attributes);
    GError *error = nullptr;
    // No match is not an error here, so only a set GError counts as failure.
    secret_service_clear_sync(service.get(), nullptr, table.get(), nullptr, &error);
    ErrorPtr owned(error);
    if (error)
        return "The keyring refused to delete the item: " + describe(error);
    return std::nullopt;
}

std::optional<std::string> storeItem(const Attributes &attributes, const std::string &label,
                                     const unsigned char *secret, std::size_t length)
{
    std::string reason;
    ServicePtr service = openService(reason);
    if (!service)
        return reason;

    TablePtr table = attributeTable(attributes);
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar *>(secret), gssize(length),
                                    "application/octet-stream"));
    GError *error = nullptr;
    const gboolean stored = secret_service_store_sync(service.get(), nullptr, table.get(), SECRET_COLLECTION_DEFAULT,
                                                      label.c_str(), value.get(), nullptr, &error);
    ErrorPtr owned(error);
    // The gboolean, not the error pointer, decides failure; describe() still copes when no error
    // was set.
    if (!stored)
        return "The keyring refused to store the item: " + describe(error);
    return std::nullopt;
}

} // namespace tesmor::secretservice
