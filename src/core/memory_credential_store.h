#pragma once
// A credential store held in memory: the store of the test host and of unit
// tests, which can also make it fail in each of the ways a real keyring can.

#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/credential_store.h"

namespace tallowen {

class MemoryCredentialStore final : public CredentialStore {
public:
    // How often each operation was asked for, failed or not.
    struct Calls {
        int reads = 0;
        int writes = 0;
        int removes = 0;
        bool operator==(const Calls&) const = default;
    };

    [[nodiscard]] std::expected<std::optional<std::string>, CredentialFailure> read(std::string_view user) override;
    [[nodiscard]] std::expected<void, CredentialFailure> write(std::string_view user, std::string_view secret) override;
    [[nodiscard]] std::expected<void, CredentialFailure> remove(std::string_view user) override;

    // Failures to act out until clear_faults(); each text becomes the
    // failure's description.
    void make_unavailable(std::string description);  // every call fails as an unreachable store
    void fail_reads(std::string description);
    void fail_writes(std::string description);
    void fail_removes(std::string description);
    void drop_writes();                     // a write succeeds but leaves no entry
    void store_instead(std::string secret);  // a write succeeds but stores this text
    void clear_faults();

    // Direct access for tests, bypassing faults and call counts.
    void put(std::string_view user, std::string_view secret);
    [[nodiscard]] std::optional<std::string> stored(std::string_view user) const;
    [[nodiscard]] std::map<std::string, std::string, std::less<>> entries() const;
    [[nodiscard]] Calls calls() const;

private:
    struct Faults {
        std::optional<std::string> unavailable;
        std::optional<std::string> read_error;
        std::optional<std::string> write_error;
        std::optional<std::string> remove_error;
        bool drop_writes = false;
        std::optional<std::string> stored_instead;
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> entries_;
    Faults faults_;
    Calls calls_;
};

}  // namespace tallowen
