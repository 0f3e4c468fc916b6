/*
 * Implements the test helpers: a private temporary folder made with mkdtemp and removed with
 * everything in it, an environment variable changed for one scope and then restored, binary
 * whole-file reads and writes, backdating a file's write time, polling for a file to appear with
 * content, and listing a folder's entry names.
 */
#include "support/fixtures.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tallowen::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tallowen-test-XXXXXX").string();
    // mkdtemp replaces the six X's in place and creates the folder, so the edited pattern is the
    // path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Owner rights are added back to the top folder first, so a test that locked it does not stop
    // remove_all; the error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before setenv or unsetenv runs; an unset variable leaves previous_
    // empty, so the destructor unsets it again.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void set_age(const std::filesystem::path& path, int seconds) {
    using clock = std::filesystem::file_time_type::clock;
    // Example: seconds = 90 sets the time to now minus 90 s; a negative count moves it into the
    // future.
    std::filesystem::last_write_time(path, clock::now() - std::chrono::seconds(seconds));
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        std::error_code missing;
        // On error file_size returns the all-ones value, which is above 0, so `missing` must also
        // be checked; an empty file keeps the loop waiting.
        if (std::filesystem::file_size(path, missing) > 0 && !missing) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polling every 50 ms means a file can be noticed up to about 50 ms late.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    // Not recursive, and this overload throws if the folder cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

}  // namespace tallowen::testing
