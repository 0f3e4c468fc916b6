/*
 * Keeps credentials in a map behind a single mutex. read, write and remove each count the call
 * first, then check the faults in a fixed order: unavailable first, then the error set for that
 * operation, and only then touch the entries. A fault stays in effect until clear_faults. put,
 * stored, entries and calls go around both the faults and the counts.
 */
#include "core/memory_credential_store.h"

namespace tallowen {

namespace {

// Wraps the flag and text in the unexpected form that all three operations return.
std::unexpected<CredentialFailure> failure(bool unavailable, const std::string& description) {
    return std::unexpected(CredentialFailure{.unavailable = unavailable, .description = description});
}

}  // namespace

std::expected<std::optional<std::string>, CredentialFailure> MemoryCredentialStore::read(std::string_view user) {
    std::lock_guard lock(mutex_);
    // The count comes before the fault checks, so failed calls are counted too.
    ++calls_.reads;
    // When both unavailable and read_error are set, the failure is the unavailable one, carrying
    // its own description.
    if (faults_.unavailable) return failure(true, *faults_.unavailable);
    if (faults_.read_error) return failure(false, *faults_.read_error);
    // The std::less<> comparator lets the string_view be looked up without building a string.
    auto entry = entries_.find(user);
    // An unknown user is a success holding no value, not a failure.
    if (entry == entries_.end()) return std::nullopt;
    return entry->second;
}

std::expected<void, CredentialFailure> MemoryCredentialStore::write(std::string_view user, std::string_view secret) {
    std::lock_guard lock(mutex_);
    ++calls_.writes;
    if (faults_.unavailable) return failure(true, *faults_.unavailable);
    if (faults_.write_error) return failure(false, *faults_.write_error);
    // A dropped write also erases any earlier entry, so a later read finds nothing. This check
    // comes before stored_instead, so it wins when both are set.
    if (faults_.drop_writes) {
        if (auto entry = entries_.find(user); entry != entries_.end()) entries_.erase(entry);
        return {};
    }
    // The view points into faults_, which cannot change while the lock is held, and it is copied
    // on the next line.
    std::string_view kept = faults_.stored_instead ? std::string_view(*faults_.stored_instead) : secret;
    entries_.insert_or_assign(std::string(user), std::string(kept));
    return {};
}

std::expected<void, CredentialFailure> MemoryCredentialStore::remove(std::string_view user) {
    std::lock_guard lock(mutex_);
    ++calls_.removes;
    if (faults_.unavailable) return failure(true, *faults_.unavailable);
    if (faults_.remove_error) return failure(false, *faults_.remove_error);
    // Removing a user with no entry still succeeds.
    if (auto entry = entries_.find(user); entry != entries_.end()) entries_.erase(entry);
    return {};
}

void MemoryCredentialStore::make_unavailable(std::string description) {
    std::lock_guard lock(mutex_);
    faults_.unavailable = std::move(description);
}

void MemoryCredentialStore::fail_reads(std::string description) {
    std::lock_guard lock(mutex_);
    faults_.read_error = std::move(description);
}

void MemoryCredentialStore::fail_writes(std::string description) {
    std::lock_guard lock(mutex_);
    faults_.write_error = std::move(description);
}

void MemoryCredentialStore::fail_removes(std::string description) {
    std::lock_guard lock(mutex_);
    faults_.remove_error = std::move(description);
}

void MemoryCredentialStore::drop_writes() {
    std::lock_guard lock(mutex_);
    faults_.drop_writes = true;
}

void MemoryCredentialStore::store_instead(std::string secret) {
    std::lock_guard lock(mutex_);
    faults_.stored_instead = std::move(secret);
}

void MemoryCredentialStore::clear_faults() {
    std::lock_guard lock(mutex_);
    // Resets only the faults; entries and call counts stay as they are.
    faults_ = {};
}

void MemoryCredentialStore::put(std::string_view user, std::string_view secret) {
    std::lock_guard lock(mutex_);
    entries_.insert_or_assign(std::string(user), std::string(secret));
}

std::optional<std::string> MemoryCredentialStore::stored(std::string_view user) const {
    std::lock_guard lock(mutex_);
    auto entry = entries_.find(user);
    if (entry == entries_.end()) return std::nullopt;
    return entry->second;
}

// Returns a copy, so the caller can look at it after the lock is released.
std::map<std::string, std::string, std::less<>> MemoryCredentialStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

MemoryCredentialStore::Calls MemoryCredentialStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace tallowen
