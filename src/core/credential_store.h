#pragma once
// The system's secret storage, one entry per user name under the service
// "tallowen". Implementations: the Secret Service (platform/secret_store.h)
// and an in-memory store for tests (core/memory_credential_store.h).
//
// Calls can block (a keyring may ask the user to unlock it), so they are
// never made on the window's main thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tallowen {

inline constexpr std::string_view CREDENTIAL_SERVICE = "tallowen";

struct CredentialFailure {
    // The store itself could not be reached (no Secret Service, no session
    // bus); otherwise the operation on the entry failed.
    bool unavailable = false;
    std::string description;  // the store's own text; never holds a secret
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The entry's secret, or nothing when there is no entry.
    [[nodiscard]] virtual std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view user) = 0;
    // Creates or replaces the entry.
    [[nodiscard]] virtual std::expected<void, CredentialFailure> write(std::string_view user, std::string_view secret) = 0;
    // A missing entry is success.
    [[nodiscard]] virtual std::expected<void, CredentialFailure> remove(std::string_view user) = 0;
};

}  // namespace tallowen
