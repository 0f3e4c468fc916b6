#pragma once
// The bridge's HTTP/1.1 server on 127.0.0.1, through which the browser
// extension pairs, long-polls for caption jobs, posts their answers and
// sends links. It binds the first port of its range that no other socket
// holds, and owns the port alone. Each request comes on a connection of its
// own. The server thread accepts the connections and reads each request's
// line and headers itself, within a few seconds of the accept; only a whole
// head goes on to a worker, which routes it (bridge_routes.h) and replies.
// So slow, idle or flooding clients never occupy the workers, and a fresh
// request is answered at once whatever they do. After the reply the server
// thread reads and drops what the client still sends, for a moment, and
// closes the connection.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "captions/bridge.h"

namespace tallowen {

// Ports tried in rising order.
struct BridgePorts {
    std::uint16_t first = 47800;
    std::uint16_t last = 47809;

    bool operator==(const BridgePorts&) const = default;
};

// "first-last" (or one port alone), ports 1 to 65535 in rising order.
[[nodiscard]] std::optional<BridgePorts> parse_bridge_ports(std::string_view text);

struct BridgeServerOptions {
    BridgePorts ports;
    BridgeTimings timings;
    // A request (line, headers and body) must arrive whole within this time
    // of its connection being accepted, however long it waited for a worker.
    std::chrono::milliseconds request_read_limit{10'000};
    // Its line and headers within this time of the accept: a connection that
    // has not sent them is closed, whatever the workers are doing.
    std::chrono::milliseconds head_read_limit{3'000};
    // How long one write of a reply may wait for the client to take it.
    std::chrono::milliseconds write_timeout{5'000};
    // After the reply, what the client still sends is read and dropped for
    // at most this long, so that it sees the reply and not a reset.
    std::chrono::milliseconds linger{1'000};
    // Requests served at once; more wait their turn. Above MAX_HELD_POLLS,
    // so that held polls never keep the other requests waiting.
    std::size_t workers = 16;
    // Connections whose head is still arriving, and as many again whose
    // whole head waits for a worker. One more of the first drops the one idle
    // longest; while the second are at the bound, new connections wait in
    // the system's queue.
    std::size_t waiting_connections = 64;
};

// Owns the listening socket, the server thread and the workers; stops them
// when destroyed.
class BridgeServer {
public:
    // Nothing when no port of the range can be bound or the server thread
    // cannot be started: the program then runs without the extension.
    [[nodiscard]] static std::unique_ptr<BridgeServer> start(const BridgeServerOptions& options = {});

    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;
    ~BridgeServer();

    [[nodiscard]] const std::shared_ptr<Bridge>& bridge() const;
    [[nodiscard]] std::uint16_t port() const;
    // Connections accepted whose request no worker has taken yet.
    [[nodiscard]] std::size_t waiting_connections() const;
    // Stops listening, ends held polls and waits for the threads; the
    // bridge then reports that it no longer listens.
    void stop();

    struct Running;

private:
    explicit BridgeServer(std::unique_ptr<Running> running);
    std::unique_ptr<Running> running_;
};

// The program's bridge for the life of the process; empty when no port could
// be bound, and the program then fetches every video's captions directly.
struct BridgeState {
    std::unique_ptr<BridgeServer> server;

    [[nodiscard]] std::shared_ptr<Bridge> bridge() const { return server ? server->bridge() : nullptr; }
};

}  // namespace tallowen
