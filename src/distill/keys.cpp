/*
 * Wraps the credential store's read, write and remove in results whose failures are keyed texts,
 * then builds per-provider API-key operations on them by naming each entry after the provider's
 * id. An unreachable store maps to one key whatever the operation; otherwise each operation
 * supplies its own key. The checked store writes the entry and then reads the same entry back to
 * confirm it.
 */
#include "distill/keys.h"

namespace tallowen {

namespace {

// The keyed text of a store failure: an unreachable store reads the same
// whatever was asked of it.
KeyedText failure_text(const CredentialFailure& failure, std::string_view operation_key) {
    // The unavailable flag overrides the operation's key, so a failed read and a failed write look
    // alike when the store itself cannot be reached; the store's description goes along as {error}
    // either way.
    std::string key = failure.unavailable ? "err.secrets.unavailable" : std::string(operation_key);
    return KeyedText(std::move(key)).with_arg("error", failure.description);
}

}  // namespace

std::expected<std::optional<std::string>, KeyedText> credential_read(CredentialStore& store, std::string_view user) {
    auto secret = store.read(user);
    if (!secret) return std::unexpected(failure_text(secret.error(), "err.secrets.read"));
    // The store's value, present or empty, passes through, so no entry is a success holding
    // nothing rather than an error.
    return std::move(*secret);
}

std::expected<void, KeyedText> credential_write(CredentialStore& store, std::string_view user,
                                                std::string_view secret) {
    auto written = store.write(user, secret);
    if (!written) return std::unexpected(failure_text(written.error(), "err.secrets.write"));
    return {};
}

std::expected<void, KeyedText> credential_delete(CredentialStore& store, std::string_view user) {
    auto removed = store.remove(user);
    if (!removed) return std::unexpected(failure_text(removed.error(), "err.secrets.clear"));
    return {};
}

std::string api_key_user(Provider provider) {
    return std::string(provider_id(provider)) + "-api-key";
}

std::expected<std::optional<std::string>, KeyedText> read_api_key(CredentialStore& store, Provider provider) {
    return credential_read(store, api_key_user(provider));
}

std::expected<void, KeyedText> write_or_forget_api_key(CredentialStore& store, Provider provider,
                                                       std::string_view key) {
    // An empty key means forget: the entry is deleted, never written as an empty secret.
    if (key.empty()) return credential_delete(store, api_key_user(provider));
    return credential_write(store, api_key_user(provider), key);
}

std::expected<bool, KeyedText> store_api_key_checked(CredentialStore& store, Provider provider,
                                                     std::string_view key) {
    if (key.empty()) return false;
    const std::string user = api_key_user(provider);
    if (auto written = credential_write(store, user, key); !written) return std::unexpected(written.error());
    auto stored = credential_read(store, user);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(KeyedText("err.secrets.read_back_missing"));
    // The comparison is byte for byte against the key as given, so a store that trims or
    // re-encodes the secret reports read_back_differs rather than success.
    if (**stored != key) return std::unexpected(KeyedText("err.secrets.read_back_differs"));
    return true;
}

}  // namespace tallowen
