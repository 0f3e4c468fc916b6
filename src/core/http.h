#pragma once
// The program's one HTTP client, on libcurl. Every network feature (the video
// site, the AI providers, the local Ollama server) sends through it, so the
// rules live in one place: https only (plain http just for the local Ollama
// server), redirects within https, limits set per request, cookies kept in
// memory, and failure descriptions that never carry a request's headers or
// body (API keys travel in headers).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowen {

// The only origins that may be reached over plain http: the local Ollama server.
inline constexpr std::array<std::string_view, 2> PLAIN_HTTP_ORIGINS = {
    "http://localhost:11434",
    "http://127.0.0.1:11434",
};

enum class HttpMethod : std::uint8_t { get, post };

struct HttpHeader {
    std::string name;
    std::string value;

    bool operator==(const HttpHeader&) const = default;
};

// Each request states how long it may take and how much it may bring back.
struct HttpLimits {
    std::chrono::milliseconds connect{10'000};  // 0: libcurl's default
    std::chrono::seconds stall{30};             // no data for this long ends the transfer; 0: none
    std::chrono::milliseconds overall{0};       // 0: none
    // Decoded bytes of a body that is collected; 0: none. A 2xx body handed
    // to on_body is not counted: the sink keeps what it needs and may stop.
    std::uint64_t max_body_bytes = 32ull << 20;
};

// Receives the body of a 2xx answer in pieces as they arrive. Returning false
// stops the transfer; the answer then comes back with `stopped` set.
using HttpBodySink = std::function<bool(std::string_view chunk)>;

struct HttpRequest {
    HttpMethod method = HttpMethod::get;
    std::string url;
    std::vector<HttpHeader> headers;
    std::string body;  // sent with post
    HttpLimits limits;
    // False for a request that carries a secret: a redirect would hand it to
    // whatever address the answer names, so the redirect comes back as the answer.
    bool follow_redirects = true;
    // When set, a 2xx body goes here instead of into the response; any other
    // answer's body is still collected, for the error's detail.
    HttpBodySink on_body;
};

struct HttpResponse {
    long status = 0;
    std::vector<HttpHeader> headers;  // of the final answer, after redirects
    std::string body;
    bool stopped = false;  // the body sink asked to stop: the body is incomplete

    // The first header of that name, compared without regard to ASCII case.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

// What went wrong, in the terms the job queue needs to decide on a retry.
enum class HttpFailureKind : std::uint8_t {
    connect,   // the connection (TCP or TLS) could not be established
    send,      // the request failed before an answer's status line arrived
    body,      // the answer broke off while its body was read
    builder,   // the request could not be made: bad URL, refused scheme, bad header
    redirect,  // too many redirects, or a redirect to a refused scheme
    status,    // an error status reported as a failure (this client answers statuses instead)
    decode,    // the body could not be decoded or is larger than allowed
    upgrade,   // the connection could not be upgraded (not used by this client)
};

// Why a connection could not be made, as far as the system tells: what the
// user is told happened, in their language, before the technical detail.
enum class HttpConnectFailure : std::uint8_t {
    unreachable,  // no way to the site's machine, or no answer from it
    offline,      // the site's name could not be looked up, or no network is up
    refused,      // the site's machine refused the connection
    insecure,     // no trusted secure (TLS) connection could be set up
};

struct HttpFailure {
    HttpFailureKind kind = HttpFailureKind::send;
    bool timed_out = false;
    // "error sending request for url (https://...): <libcurl's detail>"
    std::string description;
    // The status of the answer whose body then failed; 0 when no status line came.
    long status = 0;
    // Only for kind connect.
    HttpConnectFailure connect = HttpConnectFailure::unreachable;
};

// Retrying cannot help: false for time-outs, connection failures and broken
// transfers; true for everything the same request would hit again.
[[nodiscard]] bool is_permanent(const HttpFailure& failure);

// Tests only: the shipped program uses the defaults.
struct HttpClientOptions {
    // CURLOPT_CONNECT_TO entries, "host:port:127.0.0.1:port", so the
    // program's own URLs reach loopback peers. Such a client never uses a proxy.
    std::vector<std::string> connect_to;
    // The one CA file to trust instead of the system's.
    std::string ca_file;
};

// Sends requests with a cookie jar of its own, shared by all its requests
// (also from several threads at once) and never written to disk. A client
// may be used from any thread; a moved-from client may only be destroyed.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    ~HttpClient();
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Any status is an answer; only a request that got no usable answer fails.
    // Blocks until the transfer ends.
    [[nodiscard]] std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) const;

    // A client with the same options and an empty cookie jar.
    [[nodiscard]] HttpClient with_new_cookie_jar() const;

    [[nodiscard]] const HttpClientOptions& options() const { return options_; }

private:
    struct CookieJar;

    HttpClientOptions options_;
    std::unique_ptr<CookieJar> jar_;
};

}  // namespace tallowen
