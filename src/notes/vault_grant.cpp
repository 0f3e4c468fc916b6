/*
 * Holds the folder-permission state behind a mutex that is taken only to copy the state out or to
 * swap it. Bookmark errors become keyed texts through a fixed table, and a stored bookmark is
 * checked for strict base64. From the configuration, vault_grant_from_bookmark yields either no
 * access or a not_base64 failure.
 */
#include "notes/vault_grant.h"

#include <array>

#include "core/config.h"
#include "core/keyed_text.h"
#include "core/text.h"

namespace tallowen {
namespace {

struct BookmarkRow {
    BookmarkError::Kind kind;
    std::string_view key;
    std::string_view argument;  // empty: none
};

// One row per kind. A row that names an argument passes the error's detail under that name, so a
// capture error gives err.vault.bookmark.capture with reason set to the detail.
constexpr std::array<BookmarkRow, 7> BOOKMARK_ERRORS = {{
    {BookmarkError::Kind::not_supported, "err.vault.bookmark.not_supported", ""},
    {BookmarkError::Kind::capture, "err.vault.bookmark.capture", "reason"},
    {BookmarkError::Kind::resolve, "err.vault.bookmark.resolve", "reason"},
    {BookmarkError::Kind::stale, "err.vault.bookmark.stale", ""},
    {BookmarkError::Kind::access_denied, "err.vault.bookmark.access_denied", ""},
    {BookmarkError::Kind::not_base64, "err.vault.bookmark.not_base64", ""},
    {BookmarkError::Kind::unimplemented, "err.vault.bookmark.unimplemented", "what"},
}};

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

GrantStatus vault_grant_snapshot(VaultGrant& grant) {
    std::lock_guard lock(grant.lock_);
    if (const auto* held = std::get_if<GrantHeld>(&grant.state_))
        return {held->stale ? GrantStatus::Kind::held_stale : GrantStatus::Kind::held, {}};
    if (const auto* failed = std::get_if<GrantFailed>(&grant.state_)) return {GrantStatus::Kind::failed, failed->reason};
    // GrantNone maps to the default status: kind none, with no reason.
    return {};
}

void replace_vault_grant(VaultGrant& grant, GrantState state) {
    std::lock_guard lock(grant.lock_);
    grant.state_ = std::move(state);
}

std::string bookmark_error(const BookmarkError& error) {
    for (const BookmarkRow& row : BOOKMARK_ERRORS) {
        if (row.kind != error.kind) continue;
        KeyedText text{std::string(row.key)};
        if (!row.argument.empty()) text.with_arg(std::string(row.argument), error.detail);
        return text.to_string();
    }
    return KeyedText("err.vault.bookmark.not_supported").to_string();
}

bool is_canonical_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view digits = text.substr(0, text.size() - padding);
    for (char c : digits)
        if (base64_value(c) < 0) return false;
    if (padding == 0) return true;
    // The bits after the last whole byte must be zero, or two texts would
    // decode to the same bytes.
    const int last = base64_value(digits.back());
    // One "=" leaves the last digit's low two bits unused, and two leave four. So "QQ==" passes
    // ('Q' is 16), while "QR==" fails ('R' is 17).
    return padding == 1 ? (last & 0x03) == 0 : (last & 0x0F) == 0;
}

GrantState vault_grant_from_bookmark(const AppConfig& config) {
    if (!config.vault_bookmark) return GrantNone{};
    // White space around the stored text is trimmed before the check.
    if (!is_canonical_base64(trim(*config.vault_bookmark)))
        return GrantFailed{bookmark_error({BookmarkError::Kind::not_base64, {}})};
    // The bytes decode, but only macOS could turn them into access.
    return GrantNone{};
}

}  // namespace tallowen
