#pragma once
// What every CredentialStore must do, run against each implementation.
// Include this in one file of a test program and instantiate it there:
//
//   INSTANTIATE_TEST_SUITE_P(Memory, CredentialStoreContract,
//                            ::testing::Values(CredentialStoreFactory{"memory", make_store}),
//                            credential_store_name);
//
// The entries it uses are removed before and after each test, so a real
// keyring is left as it was found.

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/credential_store.h"

namespace tallowen {

struct CredentialStoreFactory {
    std::string name;
    std::function<std::unique_ptr<CredentialStore>()> make;
};

inline void PrintTo(const CredentialStoreFactory& factory, std::ostream* out) {
    *out << factory.name;
}

inline std::string credential_store_name(const ::testing::TestParamInfo<CredentialStoreFactory>& info) {
    return info.param.name;
}

class CredentialStoreContract : public ::testing::TestWithParam<CredentialStoreFactory> {
protected:
    static constexpr int THREADS = 4;
    static constexpr int ROUNDS = 8;

    void SetUp() override {
        store_ = GetParam().make();
        ASSERT_NE(store_, nullptr);
        remove_all();
    }
    void TearDown() override {
        if (store_) remove_all();
    }

    static std::string user(std::string_view name) { return "contract-" + std::string(name) + "-api-key"; }
    static std::string thread_user(int index) { return user("thread-" + std::to_string(index)); }

    // The entry's secret; a failed read fails the test.
    std::optional<std::string> read(std::string_view name) {
        auto secret = store_->read(user(name));
        EXPECT_TRUE(secret.has_value()) << "read failed: " << secret.error().description;
        return secret.value_or(std::nullopt);
    }
    void write(std::string_view name, std::string_view secret) {
        auto written = store_->write(user(name), secret);
        ASSERT_TRUE(written.has_value()) << "write failed: " << written.error().description;
    }
    void remove(std::string_view name) {
        auto removed = store_->remove(user(name));
        ASSERT_TRUE(removed.has_value()) << "remove failed: " << removed.error().description;
    }

    std::unique_ptr<CredentialStore> store_;

private:
    void remove_all() {
        std::vector<std::string> users = {user("a"), user("b"), user("shared")};
        for (int index = 0; index < THREADS; ++index) users.push_back(thread_user(index));
        for (const auto& name : users) {
            auto removed = store_->remove(name);
            ASSERT_TRUE(removed.has_value()) << "remove failed: " << removed.error().description;
        }
    }
};

TEST_P(CredentialStoreContract, MissingEntryReadsAsNothing) {
    EXPECT_EQ(read("a"), std::nullopt);
}

TEST_P(CredentialStoreContract, WrittenSecretReadsBackByteForByte) {
    std::string long_key;
    for (int index = 0; index < 4096; ++index) long_key += static_cast<char>('!' + index % 94);
    const std::vector<std::string> secrets = {
        "sk-proj-Abc123_def-456",
        " \tblanks around stay\n ",
        "cl\xC3\xA9-\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87-\xE9\x8D\xB5-\xF0\x9F\x94\x91",  // clé-ключ-鍵-🔑
        long_key,
        std::string("nul\0inside", 10),
        "",
    };
    for (std::size_t index = 0; index < secrets.size(); ++index) {
        SCOPED_TRACE("secret #" + std::to_string(index));
        write("a", secrets[index]);
        EXPECT_EQ(read("a"), secrets[index]);
    }
}

TEST_P(CredentialStoreContract, OverwriteReplacesTheSecret) {
    write("a", "first-key");
    write("a", "second-key");
    EXPECT_EQ(read("a"), "second-key");
}

TEST_P(CredentialStoreContract, RemovedEntryReadsAsNothing) {
    write("a", "some-key");
    remove("a");
    EXPECT_EQ(read("a"), std::nullopt);
    // Removing what is not there is no failure, nor is removing twice.
    remove("a");
    remove("b");
}

TEST_P(CredentialStoreContract, EntriesOfDifferentUsersAreIndependent) {
    write("a", "key-of-a");
    write("b", "key-of-b");
    EXPECT_EQ(read("a"), "key-of-a");
    EXPECT_EQ(read("b"), "key-of-b");
    write("a", "new-key-of-a");
    remove("b");
    EXPECT_EQ(read("a"), "new-key-of-a");
    EXPECT_EQ(read("b"), std::nullopt);
}

TEST_P(CredentialStoreContract, ConcurrentUseStaysConsistent) {
    // Each thread owns one entry and also races the others on a shared one:
    // its own entry always reads back what it wrote, and the shared entry
    // ends with one of the secrets written to it, whole.
    auto secret = [](int thread, int round) {
        return "key-" + std::to_string(thread) + "-" + std::to_string(round) + std::string(64, 'x');
    };
    std::vector<std::thread> threads;
    for (int index = 0; index < THREADS; ++index) {
        threads.emplace_back([&, index] {
            for (int round = 0; round < ROUNDS; ++round) {
                const std::string own = secret(index, round);
                EXPECT_TRUE(store_->write(thread_user(index), own).has_value());
                EXPECT_TRUE(store_->write(user("shared"), own).has_value());
                auto read_back = store_->read(thread_user(index));
                ASSERT_TRUE(read_back.has_value());
                EXPECT_EQ(*read_back, own);
                auto shared = store_->read(user("shared"));
                ASSERT_TRUE(shared.has_value());
                EXPECT_TRUE(shared->has_value());
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::set<std::string> written;
    for (int index = 0; index < THREADS; ++index)
        for (int round = 0; round < ROUNDS; ++round) written.insert(secret(index, round));
    auto shared = read("shared");
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(written.contains(*shared));
    for (int index = 0; index < THREADS; ++index) {
        auto own = store_->read(thread_user(index));
        ASSERT_TRUE(own.has_value());
        EXPECT_EQ(*own, secret(index, ROUNDS - 1));
    }
}

}  // namespace tallowen
