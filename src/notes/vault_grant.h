#pragma once
// The folder access obtained from a stored folder permission
// (`vault_bookmark` in config.json). Only a macOS build can capture or use
// one; here the record only ever says that no access is held, or that the
// stored permission is unreadable. It is kept so that config.json files
// stay readable across platforms and the settings view has its status.

#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace tallowen {

struct AppConfig;

struct GrantNone {
    bool operator==(const GrantNone&) const = default;
};
// Access held to `folder`; `stale` says the permission should be renewed.
// Nothing on this platform enters this state.
struct GrantHeld {
    std::string folder;
    bool stale = false;
    bool operator==(const GrantHeld&) const = default;
};
// The stored permission cannot be used; `reason` is a keyed text's string form.
struct GrantFailed {
    std::string reason;
    bool operator==(const GrantFailed&) const = default;
};

using GrantState = std::variant<GrantNone, GrantHeld, GrantFailed>;

// The copy of the state that the settings view reads.
struct GrantStatus {
    enum class Kind { none, held, held_stale, failed };
    Kind kind = Kind::none;
    std::string reason;  // failed only
    bool operator==(const GrantStatus&) const = default;
};

// The application's one record, locked only for a copy or a swap.
class VaultGrant {
public:
    VaultGrant() = default;
    explicit VaultGrant(GrantState state) : state_(std::move(state)) {}
    VaultGrant(const VaultGrant&) = delete;
    VaultGrant& operator=(const VaultGrant&) = delete;

private:
    friend GrantStatus vault_grant_snapshot(VaultGrant& grant);
    friend void replace_vault_grant(VaultGrant& grant, GrantState state);
    std::mutex lock_;
    GrantState state_;
};

[[nodiscard]] GrantStatus vault_grant_snapshot(VaultGrant& grant);
void replace_vault_grant(VaultGrant& grant, GrantState state);

// The ways a stored folder permission can fail.
struct BookmarkError {
    enum class Kind { not_supported, capture, resolve, stale, access_denied, not_base64, unimplemented };
    Kind kind;
    std::string detail;  // `reason` of capture and resolve, `what` of unimplemented
};

// The error's keyed text, as a string.
[[nodiscard]] std::string bookmark_error(const BookmarkError& error);

// Strict standard base64: the alphabet A-Z a-z 0-9 + /, canonical "=" padding.
[[nodiscard]] bool is_canonical_base64(std::string_view text);

// The state a configuration gives: none without a permission or with one
// that decodes (this platform cannot use its bytes), failed (not base64)
// when it does not decode.
[[nodiscard]] GrantState vault_grant_from_bookmark(const AppConfig& config);

}  // namespace tallowen
