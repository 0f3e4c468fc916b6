#include "host/local_ollama.h"

#include <limits>
#include <utility>

#include "distill/ollama_server.h"

namespace tallowen::testhost {
namespace {

// The largest size_t never exceeds any line index, so as a hold it holds nothing back.
constexpr std::size_t NO_HOLD = std::numeric_limits<std::size_t>::max();

}  // namespace

LocalOllama::LocalOllama(std::string note)
    : models_{std::string(OLLAMA_RECOMMENDED_MODEL)},
      note_(std::move(note)),
      pull_lines_{R"({"status":"success"})"},
      hold_after_(NO_HOLD) {
    // port_ is still 0 here; the peer's real port is read back once it has started.
    start_peer();
}

LocalOllama::~LocalOllama() { stop_peer(); }

HttpClientOptions LocalOllama::client_options() const {
    HttpClientOptions options;
    for (const char* host : {"localhost", "127.0.0.1"})
        options.connect_to.push_back(std::string(host) + ":11434:127.0.0.1:" + std::to_string(port_));
    return options;
}

Json LocalOllama::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void LocalOllama::set_running(bool running) {
    if (running)
        start_peer();
    else
        stop_peer();
}

void LocalOllama::set_models(std::vector<std::string> models) {
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
}

void LocalOllama::set_note(std::string note) {
    std::lock_guard lock(mutex_);
    note_ = std::move(note);
}

void LocalOllama::script_pull(std::vector<std::string> lines, std::optional<std::size_t> hold_after) {
    {
        std::lock_guard lock(mutex_);
        pull_lines_ = std::move(lines);
        hold_after_ = hold_after.value_or(NO_HOLD);
    }
    released_.notify_all();
}

void LocalOllama::release(std::optional<std::size_t> hold_after) {
    {
        std::lock_guard lock(mutex_);
        hold_after_ = hold_after.value_or(NO_HOLD);
    }
    released_.notify_all();
}

void LocalOllama::start_peer() {
    std::lock_guard peer_lock(peer_mutex_);
    // Starting an already running server does nothing.
    if (peer_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    // Passing the last port reuses it after a stop, so the mapping from client_options() still
    // reaches the new server.
    auto peer = std::make_unique<testing::PlainPeer>(port_);
    add_routes(peer->server());
    peer->start();
    port_ = peer->port();
    peer_ = std::move(peer);
}

void LocalOllama::stop_peer() {
    std::lock_guard peer_lock(peer_mutex_);
    if (!peer_) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // Held pulls are woken before reset() so their stream callbacks see stopping_ and return false
    // instead of waiting forever.
    released_.notify_all();
    peer_.reset();
}

void LocalOllama::note_request(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back({{"host", testing::host_of(request)}, {"method", request.method}, {"target", request.target}});
}

void LocalOllama::add_routes(httplib::Server& server) {
    server.Get("/v1/models", [this](const httplib::Request& request, httplib::Response& response) {
        note_request(request);
        Json data = Json::array();
        {
            std::lock_guard lock(mutex_);
            for (const std::string& model : models_) data.push_back({{"id", model}, {"object", "model"}});
        }
        response.set_content(dump_compact(Json{{"object", "list"}, {"data", data}}), "application/json");
    });
    server.Post("/v1/chat/completions", [this](const httplib::Request& request, httplib::Response& response) {
        note_request(request);
        std::lock_guard lock(mutex_);
        response.set_content(dump_compact(Json{{"choices", {{{"message", {{"content", note_}}}}}}}),
                             "application/json");
    });
    server.Post("/api/pull", [this](const httplib::Request& request, httplib::Response& response) {
        note_request(request);
        std::vector<std::string> lines;
        {
            std::lock_guard lock(mutex_);
            lines = pull_lines_;
        }
        response.set_chunked_content_provider(
            "application/x-ndjson",
            [this, lines = std::move(lines), next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                if (next == lines.size()) {
                    sink.done();
                    return true;
                }
                std::unique_lock lock(mutex_);
                released_.wait(lock, [&] { return stopping_ || next < hold_after_; });
                // Returning false ends the stream without finishing it, as a stopped server would.
                if (stopping_) return false;
                // Unlocked before writing, so a slow client does not keep other routes and setters
                // waiting on the mutex.
                lock.unlock();
                const std::string line = lines[next++] + "\n";
                return sink.write(line.data(), line.size());
            });
    });
}

}  // namespace tallowen::testhost
