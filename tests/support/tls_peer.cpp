#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace tallowen::testing {
namespace {

using namespace std::chrono_literals;

// Each setup failure becomes a runtime_error whose message starts with "test peer: ".
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test peer: ") + what);
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Owns a key and the certificate for it, and frees both through the deleters above.
struct Identity {
    Key key;
    Cert cert;
};

// The context names both issuer and subject, so values such as "hash" and "keyid:always" can read
// the right keys. X509_add_ext stores a copy, so the local extension is freed whether or not the
// add worked.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    require(extension != nullptr, "certificate extension");
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    require(added == 1, "certificate extension");
}

// A certificate for `key`, signed by `issuer` (itself when there is none).
Identity make_identity(const char* common_name, const Identity* issuer,
                       const std::vector<std::pair<int, std::string>>& extensions) {
    // A process-wide counter gives each certificate a distinct serial, starting at 1.
    static std::atomic<long> serial{1};
    Identity made{Key(EVP_EC_gen("P-256")), Cert(X509_new())};
    require(made.key && made.cert, "key generation");
    X509* cert = made.cert.get();
    require(X509_set_version(cert, X509_VERSION_3) == 1, "certificate version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++) == 1, "certificate serial");
    // Valid from one hour ago to thirty days ahead, so a clock that is slightly behind still
    // accepts it.
    require(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "certificate dates");
    require(X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr, "certificate dates");
    require(X509_set_pubkey(cert, made.key.get()) == 1, "certificate key");
    X509_NAME* subject = X509_get_subject_name(cert);
    require(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) == 1,
            "certificate subject");
    // With no issuer the certificate is self-signed: its issuer name is its own subject, and it is
    // signed with its own key.
    X509* signer = issuer != nullptr ? issuer->cert.get() : cert;
    require(X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1, "certificate issuer");
    // Extensions are added after the issuer is known, because the authority key identifier is read
    // from the signer.
    for (const auto& [nid, value] : extensions) add_extension(cert, signer, nid, value);
    EVP_PKEY* signing_key = issuer != nullptr ? issuer->key.get() : made.key.get();
    require(X509_sign(cert, signing_key, EVP_sha256()) > 0, "certificate signature");
    return made;
}

// A function-local static, so the CA is made once with thread-safe initialisation; CA:TRUE and
// keyCertSign let it sign the server certificates.
const Identity& test_ca() {
    static const Identity ca = make_identity("Tallowen Test CA", nullptr,
                                             {{NID_basic_constraints, "critical,CA:TRUE"},
                                              {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                              {NID_subject_key_identifier, "hash"}});
    return ca;
}

bool is_ip_address(const std::string& name) {
    // An in6_addr is big enough for the output of either address family.
    in6_addr buffer{};
    return inet_pton(AF_INET, name.c_str(), &buffer) == 1 || inet_pton(AF_INET6, name.c_str(), &buffer) == 1;
}

// One server certificate per set of names, made once per process.
std::shared_ptr<const Identity> server_identity(std::vector<std::string> names) {
    // Sorting and removing duplicates makes the cache key independent of order: {"b","a","a"} and
    // {"a","b"} share one certificate.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    static std::mutex mutex;
    static std::map<std::vector<std::string>, std::shared_ptr<const Identity>> made;
    // The lock is held while the certificate is generated, so two threads never make two
    // certificates for the same set.
    std::lock_guard lock(mutex);
    if (auto found = made.find(names); found != made.end()) return found->second;

    std::string alt_names;
    for (const auto& name : names) {
        if (!alt_names.empty()) alt_names += ",";
        alt_names += (is_ip_address(name) ? "IP:" : "DNS:") + name;
    }
    auto identity = std::make_shared<const Identity>(
        make_identity("Tallowen Test Peer", &test_ca(),
                      {{NID_basic_constraints, "critical,CA:FALSE"},
                       {NID_key_usage, "critical,digitalSignature"},
                       {NID_ext_key_usage, "serverAuth"},
                       {NID_subject_key_identifier, "hash"},
                       {NID_authority_key_identifier, "keyid:always"},
                       {NID_subject_alt_name, alt_names}}));
    // The cache keeps each identity for the life of the process; callers share it through the
    // shared_ptr.
    made.emplace(std::move(names), identity);
    return identity;
}

// Defaults come first, then the extras; server_identity later removes any duplicates.
std::vector<std::string> with_defaults(const std::vector<std::string>& extra) {
    std::vector<std::string> names = default_peer_names();
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
}

// The test CA in a temporary file, removed when the process exits.
class CaFile {
public:
    // The CA is written as PEM into a memory BIO and then to a file from mkstemps, whose suffix
    // length 4 keeps ".pem" after the random part.
    CaFile() {
        std::unique_ptr<BIO, BioFree> pem(BIO_new(BIO_s_mem()));
        require(pem && PEM_write_bio_X509(pem.get(), test_ca().cert.get()) == 1, "CA to PEM");
        char* data = nullptr;
        const long size = BIO_get_mem_data(pem.get(), &data);
        std::string name = (std::filesystem::temp_directory_path() / "tallowen-test-ca-XXXXXX.pem").string();
        const int fd = ::mkstemps(name.data(), 4);
        require(fd >= 0, "CA file");
        // A short write counts as a failure.
        const bool written = ::write(fd, data, static_cast<std::size_t>(size)) == size;
        ::close(fd);
        require(written, "CA file");
        path_ = name;
    }
    // Runs at normal process exit, since the only instance is the static in test_ca_file.
    ~CaFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    CaFile(const CaFile&) = delete;
    CaFile& operator=(const CaFile&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string mapping(std::string_view host, int url_port, int port) {
    return std::string(host) + ":" + std::to_string(url_port) + ":127.0.0.1:" + std::to_string(port);
}

constexpr int HTTPS_PORT = 443;
constexpr int OLLAMA_PORT = 11434;

std::unique_ptr<httplib::Server> tls_server(const std::vector<std::string>& names) {
    const auto identity = server_identity(names);
    // The context takes its own references to the certificate and key.
    return std::make_unique<httplib::SSLServer>(identity->cert.get(), identity->key.get());
}

// Covers only the default names; the caller owns the context and frees it with SSL_CTX_free, as
// RawPeer's destructor does.
SSL_CTX* raw_tls_context() {
    const auto identity = server_identity(default_peer_names());
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    require(context != nullptr, "TLS context");
    if (SSL_CTX_use_certificate(context, identity->cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, identity->key.get()) != 1) {
        SSL_CTX_free(context);
        require(false, "TLS context");
    }
    return context;
}

// A socket on 127.0.0.1 with an ephemeral port.
std::pair<int, int> bind_loopback() {
    // Binding to port 0 lets the kernel choose the port, and getsockname reads it back; the result
    // is {fd, port}.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(fd >= 0, "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        require(false, "bind");
    }
    return {fd, ntohs(address.sin_port)};
}

}  // namespace

// Every peer's certificate and client mapping include these names, among them both loopback forms.
const std::vector<std::string>& default_peer_names() {
    static const std::vector<std::string> names = {
        "localhost",
        "127.0.0.1",
        "www.youtube.com",
        "youtube.com",
        "api.anthropic.com",
        "api.openai.com",
        "generativelanguage.googleapis.com",
        "openrouter.ai",
        "api.groq.com",
        "api.deepseek.com",
        "api.x.ai",
        "api.mistral.ai",
    };
    return names;
}

// The first call creates the file; every later call returns the same path.
const std::string& test_ca_file() {
    static const CaFile file;
    return file.path();
}

// raised_ is set under the lock and the notify comes after it, so a waiter that wakes always sees
// the flag.
void StopSignal::raise() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    changed_.notify_all();
}

std::string host_of(const httplib::Request& request) {
    std::string host = request.get_header_value("Host");
    // Drops a trailing ":port": "localhost:443" becomes "localhost".
    if (const auto colon = host.rfind(':'); colon != std::string::npos) host.erase(colon);
    return host;
}

bool StopSignal::wait_for(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // A 0 ms limit checks the flag without blocking.
    return changed_.wait_for(lock, limit, [this] { return raised_; });
}

LoopbackPeer::LoopbackPeer(std::unique_ptr<httplib::Server> server, int url_port, std::vector<std::string> names,
                           bool tls, int port)
    : server_(std::move(server)), url_port_(url_port), names_(std::move(names)), tls_(tls) {
    require(server_->is_valid(), "server setup");
    // With a one-second keep-alive, idle connections close soon, so they do not hold up a stop.
    server_->set_keep_alive_timeout(1);
    // Port 0 takes any free port; a fixed port that cannot be bound fails the check below.
    if (port == 0)
        port_ = server_->bind_to_any_port("127.0.0.1");
    else if (server_->bind_to_port("127.0.0.1", port))
        port_ = port;
    require(port_ > 0, "bind");
}

LoopbackPeer::~LoopbackPeer() {
    stop_.raise();
    // The server is stopped and joined only if start() ran; before that, stop() would have no
    // running server to end.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void LoopbackPeer::start() {
    // Listens on the socket that the constructor already bound.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works on a running server, so the peer is not handed out before.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Checks every 1 ms and throws once 5 s pass.
    while (!server_->is_running()) {
        require(std::chrono::steady_clock::now() < deadline, "server start");
        std::this_thread::sleep_for(1ms);
    }
}

std::string LoopbackPeer::connect_to(std::string_view host) const { return mapping(host, url_port_, port_); }

std::string LoopbackPeer::connect_to(std::string_view host, int url_port) const {
    return mapping(host, url_port, port_);
}

HttpClientOptions LoopbackPeer::client_options() const { return client_options(names_); }

HttpClientOptions LoopbackPeer::client_options(const std::vector<std::string>& hosts) const {
    HttpClientOptions options;
    for (const auto& host : hosts) options.connect_to.push_back(connect_to(host));
    if (tls_) options.ca_file = test_ca_file();
    return options;
}

TlsPeer::TlsPeer(const std::vector<std::string>& extra_names)
    : LoopbackPeer(tls_server(with_defaults(extra_names)), HTTPS_PORT, with_defaults(extra_names), true) {}

PlainPeer::PlainPeer(int port)
    : LoopbackPeer(std::make_unique<httplib::Server>(), OLLAMA_PORT, {"localhost", "127.0.0.1"}, false, port) {}

// These timeouts apply to recv and send, and so to the TLS reads and writes over this socket.
RawConnection::RawConnection(int fd, SSL_CTX* tls, const StopSignal& stop) : fd_(fd), tls_(tls), stop_(stop) {
    // A script that waits for the wrong thing must not hang the test.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// The connection owns the socket: the TLS object is freed first, then the descriptor is closed.
RawConnection::~RawConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ::close(fd_);
}

// Returns false with no TLS context or when TLS has already started; SSL_accept runs the
// handshake, which can block up to the socket timeouts.
bool RawConnection::start_tls() {
    if (tls_ == nullptr || ssl_ != nullptr) return false;
    ssl_ = SSL_new(tls_);
    return ssl_ != nullptr && SSL_set_fd(ssl_, fd_) == 1 && SSL_accept(ssl_) == 1;
}

// Returns the byte count, 0 when the peer closes, or a negative value on error or timeout.
long RawConnection::read_some(char* buffer, int size) {
    return ssl_ != nullptr ? SSL_read(ssl_, buffer, size) : ::recv(fd_, buffer, static_cast<std::size_t>(size), 0);
}

std::string RawConnection::read_request() {
    std::string request;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line after the head, until 64 KiB have arrived, or until the peer
    // closes.
    while ((head_end = request.find("\r\n\r\n")) == std::string::npos && request.size() < 65536) {
        const long got = read_some(buffer, sizeof buffer);
        if (got <= 0) return request;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    if (head_end == std::string::npos) return request;
    // The head is lowercased for a header search that ignores case; 17 is the length of
    // "\r\ncontent-length:".
    std::string lower = request.substr(0, head_end);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto field = lower.find("\r\ncontent-length:");
    if (field == std::string::npos) return request;
    // Example: a head ending at offset 100 with Content-Length 5 gives wanted = 100 + 4 + 5 = 109;
    // an unreadable number counts as 0.
    const std::size_t wanted = head_end + 4 + std::strtoul(lower.c_str() + field + 17, nullptr, 10);
    while (request.size() < wanted) {
        const long got = read_some(buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    return request;
}

// Partial sends are resumed from where they stopped; MSG_NOSIGNAL stops a closed peer from raising
// SIGPIPE.
bool RawConnection::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const long sent = ssl_ != nullptr ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                                          : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

RawPeer::RawPeer(Transport transport, Script script) : transport_(transport), script_(std::move(script)) {
    // A TLS context is made only for the TLS transport; a plain peer keeps tls_ null, and
    // start_tls then returns false.
    if (transport_ == Transport::tls) tls_ = raw_tls_context();
    std::tie(listen_fd_, port_) = bind_loopback();
    require(::listen(listen_fd_, 16) == 0, "listen");
    // The thread starts only after listen, so a client that connects at once is queued rather than
    // refused.
    thread_ = std::thread([this] { run(); });
}

RawPeer::~RawPeer() {
    stop_.raise();
    thread_.join();
    ::close(listen_fd_);
    if (tls_ != nullptr) SSL_CTX_free(tls_);
}

void RawPeer::run() {
    // Each 20 ms poll lets a stop be noticed quickly; connections are served one at a time, on
    // this thread.
    while (!stop_.wait_for(0ms)) {
        pollfd waiting{listen_fd_, POLLIN, 0};
        if (::poll(&waiting, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        // The connection is destroyed at the end of each loop, which closes its socket.
        RawConnection connection(fd, tls_, stop_);
        try {
            script_(connection);
        } catch (...) {
            // A script that fails just hangs up, which is what the client sees.
        }
    }
}

std::string RawPeer::connect_to(std::string_view host) const {
    // The URL port follows the transport: 443 for TLS, 11434 for plain.
    return mapping(host, transport_ == Transport::tls ? HTTPS_PORT : OLLAMA_PORT, port_);
}

HttpClientOptions RawPeer::client_options(const std::vector<std::string>& hosts) const {
    HttpClientOptions options;
    for (const auto& host : hosts) options.connect_to.push_back(connect_to(host));
    if (transport_ == Transport::tls) options.ca_file = test_ca_file();
    return options;
}

// The port is bound but never listened on, so connections are refused while the port stays
// reserved.
UnusedPort::UnusedPort() { std::tie(fd_, port_) = bind_loopback(); }

UnusedPort::~UnusedPort() { ::close(fd_); }

// Maps every default name at port 443 to the refusing port.
HttpClientOptions refused_client_options(const UnusedPort& refusing) {
    HttpClientOptions options;
    for (const std::string& name : default_peer_names())
        options.connect_to.push_back(name + ":443:127.0.0.1:" + std::to_string(refusing.port()));
    return options;
}

}  // namespace tallowen::testing
