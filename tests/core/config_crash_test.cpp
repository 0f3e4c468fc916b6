// A process killed while it saves config.json leaves the old file or the new
// one, whole: never a half-written file that would fail the next start.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

#include "core/config.h"
#include "core/memory_credential_store.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

[[noreturn]] void save_forever() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    MemoryCredentialStore store;
    for (std::uint64_t round = 0;; ++round) {
        auto saved = update_config(store, [&](AppConfig& config) -> std::expected<void, KeyedText> {
            config.tour_seen = !config.tour_seen;
            // Large enough that a write takes more than one system call.
            config.model = std::string(64 * 1024 + round % 4096, static_cast<char>('a' + round % 26));
            config.last_models["round"] = std::to_string(round);
            return {};
        });
        if (!saved) ::_exit(3);
    }
}

TEST(ConfigCrash, KilledSaversNeverLeaveABrokenFile) {
    testing::TempDir home;
    testing::ScopedEnv env("TALLOWEN_HOME", home.path().string());
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delay_us(200, 15000);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    int kills = 0;
    std::string last_round;
    for (; kills < 150 && std::chrono::steady_clock::now() < deadline; ++kills) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saver stopped by itself with " << WEXITSTATUS(status);

        if (!std::filesystem::exists(home / "config.json")) continue;  // killed before the first save
        auto config = config_from_json(testing::read_file(home / "config.json"));
        ASSERT_TRUE(config) << "after kill " << kills << ": " << config.error();
        if (config->last_models.contains("round")) last_round = config->last_models["round"];
    }
    EXPECT_GE(kills, 20);
    EXPECT_FALSE(last_round.empty()) << "no save ever completed";
}

}  // namespace
}  // namespace tallowen
