/*
 * Sends one HTTP request through libcurl's easy interface and sorts any failure into a kind the
 * caller can retry on or not. send checks the URL, headers and connect-to entries before any I/O,
 * then builds an easy handle on the URL already parsed. libcurl's callbacks write into a Transfer
 * that gathers the status, headers and body (or streams the body to on_body), watches for stalls
 * and keeps any exception thrown in a callback. After the transfer, classify turns libcurl's code,
 * how far the transfer got and the system's errno into an HttpFailure. The transfers of one client
 * share cookies through a share handle.
 */
#include "core/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <limits>
#include <mutex>

#include "core/text.h"

namespace tallowen {
namespace {

// libcurl is set up once per process, by whichever thread comes first.
void global_init() {
    // A function-local static is initialised once, even when several threads arrive together; the
    // others wait until it is done.
    static const bool done = [] {
        // CURLOPT_NOSIGNAL leaves SIGPIPE to us: a peer that closes a socket
        // under a write must not end the process.
        std::signal(SIGPIPE, SIG_IGN);
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// Deleters for unique_ptr, so every libcurl object is freed on every return path, including a
// rethrown callback exception.
struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct UrlFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Url = std::unique_ptr<CURLU, UrlFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// The opening words of each kind's description.
struct KindWords {
    HttpFailureKind kind;
    std::string_view words;
};
// connect and send share the same words. A kind with no row here, such as status, is described by
// words_of as just "error".
constexpr KindWords KIND_WORDS[] = {
    {HttpFailureKind::connect, "error sending request"},
    {HttpFailureKind::send, "error sending request"},
    {HttpFailureKind::body, "request or response body error"},
    {HttpFailureKind::builder, "builder error"},
    {HttpFailureKind::redirect, "error following redirect"},
    {HttpFailureKind::decode, "error decoding response body"},
    {HttpFailureKind::upgrade, "error upgrading connection"},
};

// Whether the same request can fail the same way again, once time-outs and
// connection failures are set aside.
struct KindRule {
    HttpFailureKind kind;
    bool permanent;
};
// connect has no row because is_permanent settles time-outs and connect failures before it looks
// here. A kind missing from this table counts as permanent.
constexpr KindRule KIND_RULES[] = {
    {HttpFailureKind::send, false},    {HttpFailureKind::body, false},  {HttpFailureKind::builder, true},
    {HttpFailureKind::redirect, true}, {HttpFailureKind::status, true}, {HttpFailureKind::decode, true},
    {HttpFailureKind::upgrade, true},
};

// libcurl's results whose kind does not depend on how far the transfer got,
// and for a connection that could not be made, what the user is told.
// Anything else is a send failure before an answer's status line, a body
// failure after it.
struct CodeKind {
    CURLcode code;
    HttpFailureKind kind;
    // Rows that name no connect failure carry unreachable.
    HttpConnectFailure connect = HttpConnectFailure::unreachable;
};
// Searched by code; the first matching row wins. A code missing here is sorted by how far the
// transfer got, in classify.
constexpr CodeKind CODE_KINDS[] = {
    {CURLE_COULDNT_RESOLVE_PROXY, HttpFailureKind::connect, HttpConnectFailure::offline},
    {CURLE_COULDNT_RESOLVE_HOST, HttpFailureKind::connect, HttpConnectFailure::offline},
    {CURLE_COULDNT_CONNECT, HttpFailureKind::connect},  // told apart by the system's error number
    {CURLE_SSL_CONNECT_ERROR, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_PEER_FAILED_VERIFICATION, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_CERTPROBLEM, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_CIPHER, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_CACERT_BADFILE, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_CRL_BADFILE, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_ISSUER_ERROR, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_SSL_INVALIDCERTSTATUS, HttpFailureKind::connect, HttpConnectFailure::insecure},
    {CURLE_PROXY, HttpFailureKind::connect},
    {CURLE_SEND_ERROR, HttpFailureKind::send},
    {CURLE_TOO_MANY_REDIRECTS, HttpFailureKind::redirect},
    {CURLE_UNSUPPORTED_PROTOCOL, HttpFailureKind::builder},
    {CURLE_URL_MALFORMAT, HttpFailureKind::builder},
    {CURLE_NOT_BUILT_IN, HttpFailureKind::builder},
    {CURLE_BAD_FUNCTION_ARGUMENT, HttpFailureKind::builder},
    {CURLE_UNKNOWN_OPTION, HttpFailureKind::builder},
    {CURLE_FAILED_INIT, HttpFailureKind::builder},
    {CURLE_BAD_CONTENT_ENCODING, HttpFailureKind::decode},
};

// A connection attempt that failed outright, by the system's error number.
struct ErrnoConnect {
    long os_errno;
    HttpConnectFailure connect;
};
// A CURLE_COULDNT_CONNECT with any other errno stays unreachable, as its row says.
constexpr ErrnoConnect ERRNO_CONNECTS[] = {
    {ECONNREFUSED, HttpConnectFailure::refused},
    {ENETUNREACH, HttpConnectFailure::offline},
    {ENETDOWN, HttpConnectFailure::offline},
};

constexpr std::string_view REFUSED_SCHEME =
    "only https URLs are allowed (plain http only for the local Ollama server)";
constexpr std::string_view BAD_HEADER = "a request header has an invalid name or value";

std::string_view words_of(HttpFailureKind kind) {
    for (const auto& row : KIND_WORDS)
        if (row.kind == kind) return row.words;
    return "error";
}

HttpFailure make_failure(HttpFailureKind kind, bool timed_out, std::string_view url, std::string_view detail) {
    std::string description(words_of(kind));
    description.append(" for url (").append(url).append("): ").append(detail);
    return {kind, timed_out, std::move(description)};
}

// ASCII-only case folding. Strings of different lengths compare unequal, since ranges::equal
// checks the sizes too.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// Strips spaces and tabs only, HTTP's optional whitespace.
std::string_view trim_ows(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::ranges::all_of(name, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

// A line break would let a value start a header of its own, and no other
// control character belongs in one either (a tab may stand as a blank).
bool is_field_value(std::string_view value) {
    // Bytes from 0x80 up pass, so values may carry UTF-8; only C0 controls other than tab, and
    // DEL, are refused.
    return std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// Gives an empty string when the part is absent or libcurl fails. The copy libcurl allocates is
// freed by owned once it has been copied into the result.
std::string url_part(CURLU* url, CURLUPart part, unsigned flags) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
    std::unique_ptr<char, CurlTextFree> owned(raw);
    return std::string(raw);
}

// protocols is the allowed-schemes string for the first request, naming just the scheme that
// passed check_url.
struct CheckedUrl {
    Url handle;
    const char* protocols;
};

// Parses the URL once; libcurl is then handed this very parse, so what was
// checked is what is fetched.
std::expected<CheckedUrl, std::string> check_url(const std::string& text) {
    // Failing to allocate the handle is reported in libcurl's own out-of-memory words.
    Url url(curl_url());
    if (!url) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return std::unexpected(std::string(curl_url_strerror(rc)));
    const std::string scheme = ascii_lower(url_part(url.get(), CURLUPART_SCHEME, 0));
    if (scheme == "https") return CheckedUrl{std::move(url), "https"};
    if (scheme == "http") {
        const std::string origin = "http://" + ascii_lower(url_part(url.get(), CURLUPART_HOST, 0)) + ":" +
                                   url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
        if (std::ranges::find(PLAIN_HTTP_ORIGINS, origin) != PLAIN_HTTP_ORIGINS.end())
            return CheckedUrl{std::move(url), "http"};
    }
    return std::unexpected(std::string(REFUSED_SCHEME));
}

// On failure the list stays as it was.
bool append(List& list, const std::string& line) {
    // A null return means the append failed and list was not touched. On success, grown becomes
    // the head that list must own.
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();  // grown is the same list, one entry longer
    list.reset(grown);
    return true;
}

std::expected<List, std::string> header_list(const HttpRequest& request) {
    List list;
    bool has_expect = false;
    for (const auto& header : request.headers) {
        // Every header is checked before anything is sent, and one bad name or value refuses the
        // whole request.
        if (!is_token(header.name) || !is_field_value(header.value)) return std::unexpected(std::string(BAD_HEADER));
        // If the caller supplied its own Expect header, the empty one below is not added.
        has_expect = has_expect || iequals(header.name, "Expect");
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        // Out of memory while growing the list gives up the request as a builder failure.
        if (!append(list, line)) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    }
    // No "Expect: 100-continue" round trip before a large body.
    if (request.method == HttpMethod::post && !has_expect && !append(list, "Expect:"))
        return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    return list;
}

// Entries are handed to CURLOPT_CONNECT_TO as they are, one per list item.
std::expected<List, std::string> connect_to_list(const std::vector<std::string>& entries) {
    List list;
    for (const auto& entry : entries)
        if (!append(list, entry)) return std::unexpected(std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)));
    return list;
}

// What one transfer has seen so far, filled in by libcurl's callbacks.
struct Transfer {
    // Holds the request by reference, so the request must outlive the transfer; inside send it
    // always does.
    explicit Transfer(const HttpRequest& r) : request(r) {}

    const HttpRequest& request;
    HttpResponse response;
    // Counts only collected bytes, for the cap; bytes streamed to on_body are not counted.
    std::uint64_t body_bytes = 0;
    bool connected = false;    // a connection was up and a request about to go out
    bool status_seen = false;  // the current request's answer has its status line
    // over_cap, stopped and stalled record why a callback ended the transfer. send checks stopped
    // first, then over_cap; classify checks stalled.
    bool over_cap = false;
    bool stopped = false;
    bool stalled = false;
    // Stall clock: bytes moved so far either way, and when they last moved.
    curl_off_t moved = 0;
    // Set when a request starts and on every header or progress movement.
    std::chrono::steady_clock::time_point last_activity;
    // An exception must not unwind through libcurl's C frames: the callback
    // stores it and ends the transfer, and send() rethrows it.
    std::exception_ptr callback_error;
    // Zero-filled, so classify can tell whether libcurl wrote a message into it.
    std::array<char, CURL_ERROR_SIZE> error{};
};

// Reads up to three digits after the first space. For example, "HTTP/1.1 404 Not Found" gives 404
// and "HTTP/2 200" gives 200. A line with no space, or a non-digit among those three, gives 0.
long parse_status(std::string_view status_line) {
    const auto space = status_line.find(' ');
    if (space == std::string_view::npos) return 0;
    long code = 0;
    for (char c : status_line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') return 0;
        code = code * 10 + (c - '0');
    }
    return code;
}

// Runs when a connection is ready and a request is about to go out, again after each redirect. It
// clears status_seen so each request's failure is judged by its own answer, and it starts the
// stall clock.
int on_request_start(void* user, char*, char*, int, int) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.connected = true;
    transfer.status_seen = false;
    transfer.last_activity = std::chrono::steady_clock::now();
    return CURL_PREREQFUNC_OK;
}

// libcurl's low-speed check averages over several seconds, so a few bytes
// followed by silence would pass for longer than the stall limit; this ends
// the transfer once nothing has moved for that long.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto stall = transfer.request.limits.stall;
    // Before any connection the connect time-out governs; a stall limit of zero or less turns the
    // check off.
    if (!transfer.connected || stall.count() <= 0) return 0;
    const auto now = std::chrono::steady_clock::now();
    // Any change in the total of bytes moved either way counts as activity.
    if (downloaded + uploaded != transfer.moved) {
        transfer.moved = downloaded + uploaded;
        transfer.last_activity = now;
        return 0;
    }
    if (now - transfer.last_activity < stall) return 0;
    transfer.stalled = true;
    // Any non-zero return makes libcurl abort the transfer; classify looks at stalled first, so
    // the failure reads as a stall.
    return 1;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    // Header lines count as activity, because the progress totals watched in on_progress may not
    // include them.
    transfer.last_activity = std::chrono::steady_clock::now();
    try {
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        auto& headers = transfer.response.headers;
        // Each status line starts a fresh header list, so only the last answer's headers remain.
        if (line.starts_with("HTTP/")) {
            // A new answer: an interim 1xx, or the next one after a redirect.
            headers.clear();
            transfer.response.status = parse_status(line);
            transfer.status_seen = true;
        } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (!headers.empty()) headers.back().value.append(" ").append(trim_ows(line));
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.push_back({std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
        }
        // Returning the full length lets the transfer go on; any other value ends it, which is why
        // an exception returns 0.
        return length;
    } catch (...) {
        transfer.callback_error = std::current_exception();
        return 0;
    }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    try {
        const std::string_view chunk(data, length);
        const long status = transfer.response.status;
        // Only a 2xx body goes to on_body. The body of any other status is collected into
        // response.body under the cap, so an error page can be read. When on_body returns false,
        // stopped tells that stop apart from a failure.
        if (transfer.request.on_body && status >= 200 && status <= 299) {
            if (!transfer.request.on_body(chunk)) {
                transfer.stopped = true;
                return 0;
            }
            return length;
        }
        const std::uint64_t cap = transfer.request.limits.max_body_bytes;
        // Written as a subtraction so body_bytes + length cannot overflow; body_bytes never
        // exceeds cap, so the subtraction cannot wrap. For example, with cap 100 and 90 bytes
        // held, a 20-byte chunk gives 20 > 10, so over_cap.
        if (cap != 0 && length > cap - transfer.body_bytes) {
            transfer.over_cap = true;
            return 0;
        }
        transfer.body_bytes += length;
        transfer.response.body.append(chunk);
        return length;
    } catch (...) {
        transfer.callback_error = std::current_exception();
        return 0;
    }
}

// Only CURLE_COULDNT_CONNECT is refined by errno. ECONNREFUSED gives refused, and an errno not in
// the table leaves unreachable.
HttpConnectFailure connect_failure(const CodeKind& row, long os_errno) {
    if (row.code != CURLE_COULDNT_CONNECT) return row.connect;
    const auto by_errno = std::ranges::find(ERRNO_CONNECTS, os_errno, &ErrnoConnect::os_errno);
    return by_errno != std::end(ERRNO_CONNECTS) ? by_errno->connect : row.connect;
}

HttpFailure classify(CURLcode code, const Transfer& transfer, std::string_view url, bool redirected, long os_errno) {
    // libcurl's error buffer is usually more specific than the generic text for the code, so it is
    // preferred when filled.
    const std::string detail = transfer.error[0] != '\0' ? std::string(transfer.error.data())
                                                         : std::string(curl_easy_strerror(code));
    // No status line yet means the request itself failed (send); after one, the answer's body
    // failed (body).
    const HttpFailureKind by_progress = !transfer.status_seen ? HttpFailureKind::send : HttpFailureKind::body;
    // Checked before the code, which after an abort from on_progress says nothing of a stall.
    if (transfer.stalled)
        return make_failure(by_progress, true, url,
                            "nothing sent or received for " +
                                std::to_string(transfer.request.limits.stall.count()) + " s");
    if (code == CURLE_OPERATION_TIMEDOUT) {
        // A time-out before any connection was up is a connect failure, still marked timed out.
        const HttpFailureKind kind = transfer.connected ? by_progress : HttpFailureKind::connect;
        return make_failure(kind, true, url, detail);
    }
    // libcurl refuses a redirect to a scheme outside the allowed ones this way.
    if (code == CURLE_UNSUPPORTED_PROTOCOL && redirected)
        return make_failure(HttpFailureKind::redirect, false, url, detail);
    const auto row = std::ranges::find(CODE_KINDS, code, &CodeKind::code);
    if (row == std::end(CODE_KINDS)) return make_failure(by_progress, false, url, detail);
    HttpFailure failure = make_failure(row->kind, false, url, detail);
    // Set for every row found in the table; rows of kinds other than connect carry the default.
    failure.connect = connect_failure(*row, os_errno);
    return failure;
}

}  // namespace

// Gives the first header whose name matches, ignoring case; later headers with the same name are
// not reached.
std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
    for (const auto& h : headers)
        if (iequals(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
}

bool is_permanent(const HttpFailure& failure) {
    // Time-outs and connect failures are always worth retrying, whatever their kind; only after
    // them does the table decide.
    if (failure.timed_out) return false;
    if (failure.kind == HttpFailureKind::connect) return false;
    const auto row = std::ranges::find(KIND_RULES, failure.kind, &KindRule::kind);
    return row == std::end(KIND_RULES) || row->permanent;
}

// libcurl's share handle holding the cookies; its lock callbacks make it
// safe for transfers on several threads.
struct HttpClient::CookieJar {
    // If the share cannot be made, or refuses to share cookies, share stays null, and send then
    // refuses every request as a builder failure.
    CookieJar() : share(curl_share_init()) {
        if (share == nullptr) return;
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &CookieJar::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        if (curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
            curl_share_cleanup(share);
            share = nullptr;
        }
    }
    ~CookieJar() {
        if (share != nullptr) curl_share_cleanup(share);
    }
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // One mutex per kind of shared data, indexed by libcurl's curl_lock_data value; the array
        // has CURL_LOCK_DATA_LAST of them.
        static_cast<CookieJar*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<CookieJar*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }

    CURLSH* share;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    global_init();
    // The jar lives on the heap, so its address, given to libcurl as CURLSHOPT_USERDATA, stays the
    // same when the client is moved.
    jar_ = std::make_unique<CookieJar>();
}

HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

// Same options, fresh share handle: no cookies carry over from this client.
HttpClient HttpClient::with_new_cookie_jar() const { return HttpClient(options_); }

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
    const auto builder_failure = [&request](std::string_view detail) {
        return std::unexpected(make_failure(HttpFailureKind::builder, false, request.url, detail));
    };
    // The URL, headers and connect-to list are all checked before a handle exists; any refusal is
    // a builder failure with no network traffic.
    auto url = check_url(request.url);
    if (!url) return builder_failure(url.error());
    auto headers = header_list(request);
    if (!headers) return builder_failure(headers.error());
    auto connect_to = connect_to_list(options_.connect_to);
    if (!connect_to) return builder_failure(connect_to.error());
    if (jar_->share == nullptr) return builder_failure(curl_share_strerror(CURLSHE_NOMEM));
    Transfer transfer(request);  // outlives the handle that writes into it
    Easy easy(curl_easy_init());
    if (!easy) return builder_failure(curl_easy_strerror(CURLE_FAILED_INIT));

    CURL* h = easy.get();
    const HttpLimits& limits = request.limits;
    // set keeps the first failing setopt's code. Later calls still run but do not overwrite it,
    // and one check follows them all.
    CURLcode setup = CURLE_OK;
    const auto set = [&setup](CURLcode result) {
        if (setup == CURLE_OK) setup = result;
    };
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, transfer.error.data()));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_CURLU, url->handle.get()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, url->protocols));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1"));
    set(curl_easy_setopt(h, CURLOPT_SHARE, jar_->share));
    set(curl_easy_setopt(h, CURLOPT_COOKIEFILE, ""));  // the cookie engine, in memory only
    set(curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, ""));
    set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));  // a proxy's answer is not the server's
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())));
    set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overall.count())));
    // A positive stall limit also turns on libcurl's own check at 1 byte per second; on_progress
    // enforces the exact limit.
    if (limits.stall.count() > 0) {
        set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
        set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count())));
    }
    // A streamed body is not held, so only an answer that is collected is capped.
    if (limits.max_body_bytes != 0 && !request.on_body) {
        // Clamped to curl_off_t's largest value so the cast cannot go negative. libcurl refuses
        // early when the size is announced, and on_body enforces the cap for the rest.
        const auto cap = std::min<std::uint64_t>(limits.max_body_bytes,
                                                 static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()));
        set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap)));
    }
    // The empty proxy turns proxies off for these requests.
    if (!options_.connect_to.empty()) {
        set(curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to->get()));
        set(curl_easy_setopt(h, CURLOPT_PROXY, ""));  // redirected traffic stays on this machine
    }
    // With CAPATH cleared, only the given file's certificates are trusted.
    if (!options_.ca_file.empty()) {
        set(curl_easy_setopt(h, CURLOPT_CAINFO, options_.ca_file.c_str()));
        set(curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr)));
    }
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers->get()));
    // libcurl does not copy POSTFIELDS, so request.body must stay alive through the transfer; the
    // borrowed request does.
    if (request.method == HttpMethod::post) {
        set(curl_easy_setopt(h, CURLOPT_POST, 1L));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
        set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data()));
    }
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &on_request_start));
    set(curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header));
    set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
    // Any setup failure ends the call before anything is sent.
    if (setup != CURLE_OK) return builder_failure(curl_easy_strerror(setup));

    // Blocks until the transfer ends, with the callbacks running on this thread.
    const CURLcode result = curl_easy_perform(h);
    // A callback's exception is rethrown only here, after libcurl has returned; easy is still
    // freed as the stack unwinds.
    if (transfer.callback_error) std::rethrow_exception(transfer.callback_error);

    long redirects = 0;
    // Redirects decide whether the final URL replaces the request's in failure messages.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    long os_errno = 0;
    curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    std::string where = request.url;
    if (char* effective = nullptr;
        redirects > 0 && curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        where = effective;

    // A stop asked for by on_body is not a failure: the response so far is returned, marked
    // stopped, though libcurl reports a write error.
    if (transfer.stopped) {
        transfer.response.stopped = true;
        return std::move(transfer.response);
    }
    // The cap may be hit by on_body's own check or by libcurl's; either way the failure is
    // described by the configured limit.
    const bool over_cap = transfer.over_cap || result == CURLE_FILESIZE_EXCEEDED;
    if (over_cap || result != CURLE_OK) {
        HttpFailure failure = over_cap
                                  ? make_failure(HttpFailureKind::decode, false, where,
                                                 "the response body is larger than " +
                                                     std::to_string(limits.max_body_bytes) + " bytes")
                                  : classify(result, transfer, where, redirects > 0, os_errno);
        // A caller may prefer the answer's status to the body that broke after it.
        if (transfer.status_seen) failure.status = transfer.response.status;
        return std::unexpected(std::move(failure));
    }

    // libcurl's response code takes precedence; the status parsed from the header lines stays when
    // libcurl reports 0.
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0)
        transfer.response.status = status;
    return std::move(transfer.response);
}

}  // namespace tallowen
