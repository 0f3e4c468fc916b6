#pragma once
// A forward proxy on 127.0.0.1 for a test that runs the real program: the
// program reaches it through its https_proxy setting, as it would a proxy
// of the user's network. It opens CONNECT tunnels to the loopback fakes that
// stand for the hosts it was given, and refuses every other host (and every
// request that is not a CONNECT), so nothing the program sends leaves the
// machine.
//
//   ConnectProxy proxy({{"www.youtube.com", site.port()}});
//   env["https_proxy"] = proxy.url();

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowen::testing {

class ConnectProxy {
public:
    explicit ConnectProxy(std::map<std::string, int> ports_by_host);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Every "host:port" a CONNECT asked for, in order, tunnelled or not.
    [[nodiscard]] std::vector<std::string> asked() const;

private:
    void accept_loop();
    void serve(int client);

    std::map<std::string, int> ports_by_host_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
    std::vector<std::thread> tunnels_;
    std::thread acceptor_;
};

}  // namespace tallowen::testing
