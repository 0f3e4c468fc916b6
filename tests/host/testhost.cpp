// tallowen-testhost: the page and the commands on 127.0.0.1 for the page's
// tests. Prints the port it listens on as one line, then serves until
// SIGTERM or SIGINT (or, with --watch-stdin, until its standard input ends,
// so that a test runner that dies takes its host with it).
//
// Its settings live in $TALLOWEN_HOME, which must be set: a test host never
// touches the user's own folder. With --fake-video-site the queue's fetches
// go to a fake video site on loopback that the tests can switch; with
// --fake-providers model lists and distill requests go to fake providers. Its
// bridge to the browser extension runs on a free port (--quick-bridge: with
// short durations; --no-bridge: none, as when every port is busy).

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "host/test_host.h"

namespace {

constexpr const char* USAGE =
    "usage: TALLOWEN_HOME=<folder> tallowen-testhost [--watch-stdin] [--fake-video-site] [--fake-providers]\n"
    "                                                 [--quick-bridge | --no-bridge]\n";

void wait_for_end_of_input() {
    char buffer[256];
    while (true) {
        ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool watch_stdin = false;
    tallowen::testhost::TestHostOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--watch-stdin") {
            watch_stdin = true;
        } else if (argument == "--fake-video-site") {
            options.fake_video_site = true;
        } else if (argument == "--fake-providers") {
            options.fake_providers = true;
        } else if (argument == "--quick-bridge") {
            options.quick_bridge = true;
        } else if (argument == "--no-bridge") {
            options.bridge = false;
        } else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    const char* home = std::getenv("TALLOWEN_HOME");
    if (!home || !*home) {
        std::fputs("tallowen-testhost: TALLOWEN_HOME must name this run's own folder\n", stderr);
        std::fputs(USAGE, stderr);
        return 2;
    }

    std::signal(SIGPIPE, SIG_IGN);
    // Only the thread below takes the stop signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    tallowen::testhost::TestHost host(options);
    int port = host.bind();
    if (port <= 0) {
        std::fputs("tallowen-testhost: cannot listen on 127.0.0.1\n", stderr);
        return 1;
    }

    std::thread([&host, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        host.stop();
    }).detach();
    if (watch_stdin)
        std::thread([&host] {
            wait_for_end_of_input();
            host.stop();
        }).detach();

    std::printf("%d\n", port);
    std::fflush(stdout);
    int status = host.listen() ? 0 : 1;
    // The watcher threads still hold the host: end here, without unwinding.
    std::fflush(nullptr);
    std::_Exit(status);
}
