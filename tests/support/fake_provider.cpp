/*
 * Answers every GET and POST on one loopback peer by the script registered for the exact method
 * and decoded path. Each request is logged before its script runs, so requests() also lists those
 * answered 404. The script runs outside the lock, and the fault in its reply chooses between a
 * normal answer, no head at all, or a body cut off at half its announced length.
 */
#include "support/fake_provider.h"

#include <chrono>

namespace tallowen::testing {
namespace {

using namespace std::chrono_literals;

// Long enough for any client limit a test sets; the peer's shutdown ends it sooner.
constexpr auto STALL_LIMIT = 60s;

// Folds ASCII letters only, which is enough for header names; other bytes must match exactly.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string ProviderRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_ignoring_case(key, name)) return value;
    return {};
}

FakeProvider::FakeProvider(Transport transport, const std::vector<std::string>& extra_names) {
    if (transport == Transport::tls)
        peer_ = std::make_unique<TlsPeer>(extra_names);
    else
        peer_ = std::make_unique<PlainPeer>();
}

void FakeProvider::on(std::string method, std::string path, ProviderReply reply) {
    // The fixed reply is moved into the script and copied out again on every call.
    on(std::move(method), std::move(path), [reply = std::move(reply)](const ProviderRequest&) { return reply; });
}

void FakeProvider::on(std::string method, std::string path, Script script) {
    std::lock_guard lock(mutex_);
    // A later registration for the same method and path replaces the earlier one.
    scripts_[{std::move(method), std::move(path)}] = std::move(script);
}

std::vector<ProviderRequest> FakeProvider::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void FakeProvider::serve(const httplib::Request& req, httplib::Response& res) {
    ProviderRequest seen{host_of(req), req.method, req.target, req.path, {}, req.body};
    for (const auto& [name, value] : req.headers) seen.headers.emplace(name, value);
    Script script;
    {
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
        // The script is copied out so that a concurrent on() cannot replace it while it runs
        // without the lock.
        if (const auto found = scripts_.find({req.method, req.path}); found != scripts_.end()) script = found->second;
    }
    if (!script) {
        res.status = 404;
        res.set_content(R"({"error":{"message":"no such path on the fake"}})", "application/json");
        return;
    }
    const ProviderReply reply = script(seen);
    if (reply.fault == ProviderReply::Fault::stall_head) {
        (void)peer_->wait_for_stop(STALL_LIMIT);
        res.status = 500;
        return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    if (reply.fault == ProviderReply::Fault::cut_body) {
        // A 10-byte body announces 20; the provider writes all 10 at offset 0, is then asked for
        // offset 10 and refuses.
        res.set_content_provider(2 * reply.body.size(), reply.content_type,
                                 [body = reply.body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     // The second half never comes: refusing it closes the connection.
                                     return offset == 0 && sink.write(body.data(), body.size());
                                 });
        return;
    }
    res.set_content(reply.body, reply.content_type.c_str());
}

void FakeProvider::start() {
    auto& server = peer_->server();
    // An answer goes out at once, not held back until the client acknowledges its head.
    server.set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
    // The catch-all patterns send every path to serve(), which answers unknown ones itself.
    server.Get(R"(/.*)", handler);
    server.Post(R"(/.*)", handler);
    peer_->start();
}

}  // namespace tallowen::testing
