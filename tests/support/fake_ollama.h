#pragma once
// A fake local Ollama server on 127.0.0.1 speaking plain http, reached
// through the program's own address (http://localhost:11434) by the
// test-only CONNECT_TO mapping; never on the real port. Its model download
// answers each request with the next scripted stream, written piece by
// piece, so a test can look at the progress between two pieces.
//
//   FakeOllama ollama;
//   auto gate = std::make_shared<StopSignal>();
//   ollama.pulls = {{.pieces = {{R"({"status":"pulling"})" "\n"}, {R"({"status":"success"})" "\n", gate}}}};
//   ollama.start();
//   ... gate->raise();

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/tls_peer.h"

namespace tallowen::testing {

// One piece of a streamed answer; with a gate, it waits for the gate first.
struct StreamPiece {
    std::string bytes;
    std::shared_ptr<StopSignal> gate = {};
};

// How one download request is answered.
struct PullReply {
    enum class End {
        complete,  // the stream ends properly after the last piece
        cut,       // the connection closes without the stream's end
        stall,     // nothing more until the fake shuts down
    };
    int status = 200;
    std::string content_type = "application/x-ndjson";
    std::vector<StreamPiece> pieces;
    End end = End::complete;
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// A download request as it arrived.
struct SeenPull {
    std::string body;
    std::string content_type;
    bool has_authorization = false;
};

class FakeOllama {
public:
    FakeOllama();
    FakeOllama(const FakeOllama&) = delete;
    FakeOllama& operator=(const FakeOllama&) = delete;

    // Set before start(): the n-th download request gets pulls[n], and
    // every request after the last gets the last.
    std::vector<PullReply> pulls;

    void start();
    [[nodiscard]] HttpClientOptions client_options() const { return peer_.client_options(); }
    [[nodiscard]] std::vector<SeenPull> seen() const;
    // How long a gate or a stall waits at most before the fake gives up.
    static constexpr std::chrono::seconds PATIENCE{10};

private:
    void answer(const httplib::Request& req, httplib::Response& res);

    PlainPeer peer_;
    mutable std::mutex mutex_;
    std::vector<SeenPull> seen_;
};

}  // namespace tallowen::testing
