#pragma once
// The credential store on the desktop's Secret Service (gnome-keyring,
// KWallet), through libsecret. Entries carry our own schema with the
// attributes service="tallowen" and user=<entry name>, in the default
// collection.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/credential_store.h"

namespace tallowen {

inline constexpr std::string_view SECRET_SCHEMA_NAME = "com.daderezezudaved.tallowen.ApiKey";

// The item's label as the keyring's own tools show it: the product and the
// provider, never the key. "openai-api-key" gives "Tallowen API key (openai)".
[[nodiscard]] std::string secret_item_label(std::string_view user);

class SecretServiceStore final : public CredentialStore {
public:
    SecretServiceStore();
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    [[nodiscard]] std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view user) override;
    [[nodiscard]] std::expected<void, CredentialFailure> write(std::string_view user, std::string_view secret) override;
    [[nodiscard]] std::expected<void, CredentialFailure> remove(std::string_view user) override;

private:
    struct Connection;  // the Secret Service, once reached

    std::mutex mutex_;  // libsecret's synchronous calls, one at a time
    std::unique_ptr<Connection> connection_;
};

}  // namespace tallowen
