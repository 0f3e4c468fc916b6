#pragma once
// Fake AI providers on 127.0.0.1: one HTTPS peer answering for every
// provider host (api.anthropic.com, generativelanguage.googleapis.com, ...),
// or one plain-HTTP peer standing in for the local Ollama server. The client
// reaches them through the program's own URLs by the test-only CONNECT_TO
// mapping. Each answers by method and path, as the test scripts it, and
// records every request it saw.
//
//   FakeProvider anthropic;
//   anthropic.on("POST", "/v1/messages", ProviderReply::json(200, R"({"content":[...]})"));
//   anthropic.start();
//   distill_transcript(..., {.client = anthropic.client_options()});

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/tls_peer.h"

namespace tallowen::testing {

// One request as it arrived.
struct ProviderRequest {
    std::string host;  // the Host header, port left out
    std::string method;
    std::string target;  // path and query, as sent
    std::string path;    // decoded, without the query
    std::multimap<std::string, std::string> headers;  // as httplib read them
    std::string body;

    // The first header of that name, compared without regard to case; empty when none.
    [[nodiscard]] std::string header(std::string_view name) const;
};

struct ProviderReply {
    enum class Fault {
        none,
        stall_head,  // nothing at all until the peer shuts down
        cut_body,    // the head and the body, announced twice as long, then the connection closes
    };
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Fault fault = Fault::none;

    [[nodiscard]] static ProviderReply json(int status, std::string body) {
        ProviderReply reply;
        reply.status = status;
        reply.body = std::move(body);
        return reply;
    }
};

class FakeProvider {
public:
    enum class Transport { tls, plain };
    // Answers a request; the default answers 404.
    using Script = std::function<ProviderReply(const ProviderRequest&)>;

    // TLS peers answer for every provider host and any `extra_names`.
    explicit FakeProvider(Transport transport = Transport::tls, const std::vector<std::string>& extra_names = {});
    FakeProvider(const FakeProvider&) = delete;
    FakeProvider& operator=(const FakeProvider&) = delete;

    // May be called before or after start().
    void on(std::string method, std::string path, ProviderReply reply);
    void on(std::string method, std::string path, Script script);

    void start();
    [[nodiscard]] HttpClientOptions client_options() const { return peer_->client_options(); }
    [[nodiscard]] HttpClientOptions client_options(const std::vector<std::string>& hosts) const {
        return peer_->client_options(hosts);
    }
    [[nodiscard]] std::vector<ProviderRequest> requests() const;
    [[nodiscard]] int port() const { return peer_->port(); }

private:
    void serve(const httplib::Request& req, httplib::Response& res);

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Script> scripts_;
    std::vector<ProviderRequest> seen_;
    // Last, so that its server has stopped before the scripts go.
    std::unique_ptr<LoopbackPeer> peer_;
};

}  // namespace tallowen::testing
