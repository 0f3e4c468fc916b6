#pragma once
// The local Ollama server as the test host's page meets it: a plain-HTTP
// fake that can be stopped and started again on the same port (so the
// client's mapping still points at it), that lists the models a test names,
// answers chat with a short note, and streams a model download whose lines
// a test holds back and releases, to watch the progress between them.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "support/tls_peer.h"

namespace tallowen::testhost {

class LocalOllama {
public:
    // Running, with no model but the recommended one.
    explicit LocalOllama(std::string note);
    ~LocalOllama();
    LocalOllama(const LocalOllama&) = delete;
    LocalOllama& operator=(const LocalOllama&) = delete;

    [[nodiscard]] HttpClientOptions client_options() const;
    // [{"host", "method", "target"}, ...] of every request it answered.
    [[nodiscard]] Json seen() const;

    // Stopped, every connection is refused, as when no server runs.
    void set_running(bool running);
    void set_models(std::vector<std::string> models);
    void set_note(std::string note);
    // The lines of every download from now on; with `hold_after`, the first
    // that many are sent and the rest wait for release().
    void script_pull(std::vector<std::string> lines, std::optional<std::size_t> hold_after);
    // Lets the held lines go on, up to a new hold when one is given.
    void release(std::optional<std::size_t> hold_after);

private:
    void start_peer();
    void stop_peer();
    void add_routes(httplib::Server& server);
    void note_request(const httplib::Request& request);

    std::mutex peer_mutex_;  // held while the server starts or stops
    std::unique_ptr<testing::PlainPeer> peer_;
    int port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::vector<std::string> models_;
    std::string note_;
    std::vector<std::string> pull_lines_;
    std::size_t hold_after_;
    Json seen_ = Json::array();
};

}  // namespace tallowen::testhost
