/*
 * Starts a program with fork and execvpe in a new process group. Its standard output and error
 * both go to a temporary file, and its input comes from /dev/null. The environment is built before
 * the fork. wait polls waitpid and keeps the first status it finds; the destructor kills the whole
 * group and removes the file.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/fixtures.h"

namespace tallowen::testing {

ChildProcess::ChildProcess(const Options& options) {
    // mkstemp replaces the X's with a unique name, then creates and opens the file. The child
    // writes to it through the descriptor, and the test reads it back by name.
    char pattern[] = "/tmp/tallowen-child-XXXXXX";
    int error_fd = ::mkstemp(pattern);
    if (error_fd < 0) throw std::runtime_error("mkstemp failed");
    error_file_ = pattern;

    std::vector<char*> argv;
    for (const auto& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The environment is made here: between fork and exec of a process with
    // threads, only async-signal-safe calls are allowed.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
    }
    // Options override inherited variables of the same name. A nullopt value removes the variable,
    // even when the test's own environment sets it.
    for (const auto& [name, value] : options.env) {
        if (value) variables[name] = *value;
        else variables.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    // envp points into the strings of entries, so entries must not change after this loop.
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    // Child and parent both call setpgid, so the group exists before either side goes on, and a
    // kill of -pid_ from the parent reaches it. The child exits with 126 when it cannot enter cwd
    // and with 127 when exec fails.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        ::dup2(error_fd, STDERR_FILENO);
        int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDIN_FILENO);
        ::dup2(error_fd, STDOUT_FILENO);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    ::close(error_fd);
}

// A child still running has its group killed and is then reaped for up to ten seconds.
ChildProcess::~ChildProcess() {
    if (!status_) {
        ::kill(-pid_, SIGKILL);
        (void)wait(std::chrono::seconds(10));
    }
    // The group's other members (the web view's helpers) go with it.
    ::kill(-pid_, SIGKILL);
    std::error_code ignored;
    std::filesystem::remove(error_file_, ignored);
}

void ChildProcess::signal(int number) const { ::kill(pid_, number); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int raw = 0;
        pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // Gives the exit code, or 128 plus the signal number: a process killed by SIGKILL (9)
            // reports 137.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

// A zero timeout makes one WNOHANG check, which also reaps a process that has exited and records
// its status.
bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)); }

std::string ChildProcess::error_output() const { return read_file(error_file_); }

// Rereads the whole file every 25 ms, so text that arrives in several writes is found once every
// part is there.
bool ChildProcess::wait_for_error_output(std::string_view text, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (error_output().find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

// Reads the pipe to its end and ignores the exit status. Trailing newlines and spaces are cut, so
// "3 \n" gives "3"; a failed popen gives "".
std::string command_output(const std::string& command_line) {
    std::string output;
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
    return output;
}

}  // namespace tallowen::testing
