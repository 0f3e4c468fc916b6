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
#include "support/fixtures.h"

namespace tallowen {
namespace {

[[noreturn]] void save_forever() {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (std::uint64_t round = 0;; ++round) {
        auto saved = rewrite_config([&](AppConfig& config) -> std::expected<void, KeyedText> {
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

    auto kill_child = [](pid_t child) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    };

    // First let one saver finish a save, however slow the machine is today.
    pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) save_forever();
    for (int i = 0; i < 6000 && testing::read_file(home / "config.json").find("\"round\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(kill_child(first));
    ASSERT_NE(testing::read_file(home / "config.json").find("\"round\""), std::string::npos) << "no save completed";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(45);
    int kills = 0;
    for (; kills < 150 && std::chrono::steady_clock::now() < deadline; ++kills) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever();
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(kill_child(child)) << "the saver stopped by itself";

        auto config = config_from_json(testing::read_file(home / "config.json"));
        ASSERT_TRUE(config) << "after kill " << kills << ": " << config.error();
        EXPECT_TRUE(config->last_models.contains("round"));
    }
    EXPECT_GE(kills, 20);
}

}  // namespace
}  // namespace tallowen
