/*
 * Keeps API keys in the desktop's Secret Service through libsecret's synchronous calls. Each of
 * read, write and remove takes the store's mutex, reaches the service through the lazily opened
 * Connection, builds the entry's attribute table from the user name and then makes one lookup,
 * store or clear call under this file's schema. A failure to reach the service is marked
 * unavailable; a failure of a call on a reached service is not, and every failure carries the
 * GError's message or a fixed fallback.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <string>

namespace tallowen {

namespace {

// Matched by name as well as attributes, so items of other programs that
// happen to use the same attribute names are never read or removed.
const SecretSchema API_KEY_SCHEMA = {
    SECRET_SCHEMA_NAME.data(),
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Used only to shorten item labels; lookups always match the full entry name.
constexpr std::string_view API_KEY_SUFFIX = "-api-key";

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

// The attribute table of one entry; it borrows `user`, which must outlive it.
Attributes entry_attributes(const std::string& user) {
    // g_hash_table_new sets no free functions, so the table neither copies nor frees its keys and
    // values; the unique_ptr releases only the table.
    Attributes attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(CREDENTIAL_SERVICE.data()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("user"), const_cast<char*>(user.c_str()));
    return attributes;
}

std::string error_text(const GError* error, std::string_view fallback) {
    return error != nullptr && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

// unavailable separates a service that could not be reached from a reached service that refused
// one request.
std::unexpected<CredentialFailure> failure(bool unavailable, const GError* error, std::string_view fallback) {
    return std::unexpected(CredentialFailure{.unavailable = unavailable, .description = error_text(error, fallback)});
}

}  // namespace

std::string secret_item_label(std::string_view user) {
    // The size check keeps a name that is only the suffix whole: "-api-key" gives "Tallowen API
    // key (-api-key)" rather than empty brackets.
    if (user.ends_with(API_KEY_SUFFIX) && user.size() > API_KEY_SUFFIX.size())
        user.remove_suffix(API_KEY_SUFFIX.size());
    return "Tallowen API key (" + std::string(user) + ")";
}

// The service, reached on first use. A failed attempt is not kept, so a
// keyring daemon that starts after us is found on a later call.
struct SecretServiceStore::Connection {
    Connection() = default;
    ~Connection() {
        if (service != nullptr) g_object_unref(service);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Called only with the store's mutex held, which keeps two threads from opening the connection
    // at once.
    std::expected<SecretService*, CredentialFailure> reach() {
        if (service == nullptr) {
            g_autoptr(GError) error = nullptr;
            service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
            if (service == nullptr) return failure(true, error, "the Secret Service could not be reached");
        }
        return service;
    }

    SecretService* service = nullptr;
};

SecretServiceStore::SecretServiceStore() : connection_(std::make_unique<Connection>()) {}
SecretServiceStore::~SecretServiceStore() = default;

std::expected<std::optional<std::string>, CredentialFailure> SecretServiceStore::read(std::string_view user) {
    std::lock_guard lock(mutex_);
    auto service = connection_->reach();
    if (!service) return std::unexpected(service.error());
    // The copy lives until the end of the call, so it outlives the attribute table that borrows
    // its characters.
    const std::string name(user);
    Attributes attributes = entry_attributes(name);
    g_autoptr(GError) error = nullptr;
    g_autoptr(SecretValue) value =
        secret_service_lookup_sync(*service, &API_KEY_SCHEMA, attributes.get(), nullptr, &error);
    // The error is checked before the value: a null value without an error means no entry and
    // gives an empty optional, not a failure.
    if (error != nullptr) return failure(false, error, "the Secret Service did not look up the entry");
    if (value == nullptr) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The length from secret_value_get is used, not a terminator, so a secret holding a zero byte
    // comes back whole.
    return std::string(bytes, length);
}

std::expected<void, CredentialFailure> SecretServiceStore::write(std::string_view user, std::string_view secret) {
    std::lock_guard lock(mutex_);
    auto service = connection_->reach();
    if (!service) return std::unexpected(service.error());
    const std::string name(user);
    Attributes attributes = entry_attributes(name);
    const std::string label = secret_item_label(user);
    // An empty view may have no storage behind it; libsecret wants a pointer.
    g_autoptr(SecretValue) value =
        secret_value_new(secret.empty() ? "" : secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    g_autoptr(GError) error = nullptr;
    // The item goes into the default collection under the label that names only the provider; an
    // item already stored with matching attributes has its secret replaced.
    if (!secret_service_store_sync(*service, &API_KEY_SCHEMA, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value, nullptr, &error))
        return failure(false, error, "the Secret Service did not store the entry");
    return {};
}

std::expected<void, CredentialFailure> SecretServiceStore::remove(std::string_view user) {
    std::lock_guard lock(mutex_);
    auto service = connection_->reach();
    if (!service) return std::unexpected(service.error());
    const std::string name(user);
    Attributes attributes = entry_attributes(name);
    g_autoptr(GError) error = nullptr;
    // False without an error means there was nothing to remove.
    secret_service_clear_sync(*service, &API_KEY_SCHEMA, attributes.get(), nullptr, &error);
    if (error != nullptr) return failure(false, error, "the Secret Service did not remove the entry");
    return {};
}

}  // namespace tallowen
