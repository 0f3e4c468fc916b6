/*
 * Runs the test host, an HTTP server on loopback that serves the page's assets and a set of
 * /__test routes. Through those routes, browser tests call commands, push events, script the fake
 * desktop, video site and providers, and read back what was done. The constructor wires the app
 * state (providers, bridge, queue, scheduler) before the routes are added; bind() then listen()
 * start serving. stop() closes the event stream before the server, so open event connections end.
 * Every request first passes a check of its Host and Origin, and invoke() serialises commands
 * according to how they run.
 */
#include "host/test_host.h"

#include <array>
#include <chrono>
#include <memory>
#include <string_view>

#include "commands/bridge_commands.h"
#include "commands/setup.h"
#include "core/assets.h"
#include "core/config.h"
#include "core/json.h"
#include "core/text.h"

namespace tallowen::testhost {
namespace {

using namespace std::chrono_literals;

// Request bodies above 64 MiB are refused by the server.
constexpr std::size_t MAX_BODY = 64 * 1024 * 1024;

// Answers go out as they are, whatever the browser accepts: it is on this
// machine. The server would otherwise compress every text and JSON answer,
// with brotli at its slowest setting when the browser takes it, which costs
// about a second for a queue of a thousand rows. A body given through a
// provider with its length is never compressed.
void send(httplib::Response& response, std::string body, const std::string& content_type) {
    // An empty body needs no provider and is set directly.
    if (body.empty()) {
        response.set_content(body, content_type);
        return;
    }
    // The body lives in a shared pointer because the provider lambda is kept by the response after
    // this function returns.
    auto bytes = std::make_shared<const std::string>(std::move(body));
    response.set_content_provider(bytes->size(), content_type,
                                  [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // The server asks for ranges within the declared size, and
                                      // writing exactly each range sends the whole body across
                                      // calls.
                                      return sink.write(bytes->data() + offset, length);
                                  });
}

void answer_text(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    send(response, text, "text/plain; charset=utf-8");
}

// The opener opens only these.
bool openable(std::string_view url) {
    static constexpr std::array<std::string_view, 4> schemes = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view scheme : schemes)
        if (url.size() >= scheme.size() && ascii_lower(url.substr(0, scheme.size())) == scheme) return true;
    return false;
}

// The body of POST /__test/folder-picker as the picker's answer.
std::expected<FolderPick, std::string> read_pick(std::string_view bytes) {
    static constexpr std::array<std::pair<std::string_view, FolderPickError::Kind>, 3> kinds = {{
        {"unavailable", FolderPickError::Kind::unavailable},
        {"closed", FolderPickError::Kind::closed},
        {"not_local", FolderPickError::Kind::not_local},
    }};
    constexpr std::string_view shape =
        "the body must be {\"folder\": path or null} or {\"error\": kind, \"message\": text}";
    // A body that is not JSON, or not an object, gets the shape message.
    auto body = read_json(bytes);
    if (!body || !body->is_object()) return std::unexpected(std::string(shape));
    // A folder member takes precedence: when it is present, any error member is ignored.
    if (body->contains("folder")) {
        const Json& folder = (*body)["folder"];
        // A null folder is a pick that ends with no folder chosen.
        if (folder.is_null()) return FolderPick(std::optional<std::filesystem::path>());
        if (folder.is_string()) return FolderPick(std::filesystem::path(folder.get<std::string>()));
        return std::unexpected(std::string(shape));
    }
    if (!body->contains("error") || !(*body)["error"].is_string()) return std::unexpected(std::string(shape));
    std::string kind = (*body)["error"].get<std::string>();
    // The message defaults to the kind itself, so {"error": "closed"} yields a closed error whose
    // message is "closed".
    std::string message = kind;
    if (body->contains("message")) {
        if (!(*body)["message"].is_string()) return std::unexpected(std::string(shape));
        message = (*body)["message"].get<std::string>();
    }
    for (auto [name, value] : kinds)
        if (name == kind) return FolderPick(std::unexpected(FolderPickError{value, message}));
    // An unknown kind gets the same shape message as a malformed body.
    return std::unexpected(std::string(shape));
}

}  // namespace

TestHost::TestHost(TestHostOptions options) {
    // Without the fake video site, fetches go to a loopback port that refuses them.
    if (options.fake_video_site)
        video_site_ = std::make_unique<VideoSite>();
    else
        refusing_port_ = std::make_unique<testing::UnusedPort>();
    if (options.fake_providers) providers_ = std::make_unique<FakeProviders>();
    // Without fake providers, provider requests go to a loopback port that refuses them all.
    app_.providers = providers_ ? providers_->options() : refused_providers(refusing_providers_.port());
    if (options.bridge) app_.bridge = start_bridge(options.quick_bridge);
    app_.twin_probe = twin_probe_view();
    load_queue(app_);
    // fetch_options() reads video_site_ and refusing_port_, so both must be set up above before
    // the scheduler starts.
    start_scheduler(app_, fetch_options());
    connect_bridge(app_);

    server_.set_payload_max_length(MAX_BODY);
    // A connection's first request, not only its next one, must come within
    // this time or the connection is closed unanswered: a test process the
    // machine's load holds up for a second between connecting and sending
    // must not see its request hung up. An idle connection holds up stop()
    // until it runs out, but the tests close their browser first.
    server_.set_keep_alive_timeout(10);
    // no-store keeps the browser from reusing an answer between tests, and nosniff makes it keep
    // to each stated content type.
    server_.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    add_routes();
}

BridgeState TestHost::start_bridge(bool quick) {
    BridgeServerOptions options;
    // A port UnusedPort found free is given as both entries of ports.
    const auto port = static_cast<std::uint16_t>(testing::UnusedPort().port());
    options.ports = {port, port};
    // Quick timings cut the poll hold to 300 ms and the other waits to 1.5 s, so tests of the
    // bridge's timeouts finish fast.
    if (quick) options.timings = {.poll_hold = 300ms, .connected_window = 1500ms, .answer_timeout = 1500ms};
    return {BridgeServer::start(options)};
}

TwinProbeView TestHost::twin_probe_view() {
    TwinProbeView view{.root = "/nonexistent", .env = {{"HOME", "/home"}}};
    // With a config directory, the twin probe looks under its twin-root folder; without one, it
    // looks under /nonexistent.
    if (auto home = config_dir()) view.root = *home / "twin-root";
    return view;
}

DirectFetchOptions TestHost::fetch_options() const {
    if (video_site_) return video_site_->fetch_options();
    return {.client = testing::refused_client_options(*refusing_port_), .limits = {}};
}

int TestHost::bind() {
    // The server binds to loopback only, on a port the system chooses; port_ is later used to
    // check Host and Origin.
    port_ = server_.bind_to_any_port("127.0.0.1");
    return port_;
}

bool TestHost::listen() { return server_.listen_after_bind(); }

void TestHost::stop() {
    // exchange() lets only the first call go on, however many threads call stop().
    if (stopping_.exchange(true)) return;
    // Closing events first ends every open event stream, whose providers would otherwise keep
    // waiting for messages.
    events_.close();
    server_.stop();
}

CommandText TestHost::invoke(const std::string& name, const Json& args) {
    {
        std::lock_guard lock(log_mutex_);
        // Every name is logged, unknown ones included, and reported as invocations by GET
        // /__test/calls.
        invoked_.push_back(name);
    }
    const Command* command = find_command(name);
    // open_url and tray_shown belong only to the test host and are handled only when no command
    // has that name.
    if (!command && name == "open_url") return open_url(args);
    if (!command && name == "tray_shown") return dump_compact(OrderedJson(desktop_.tray_shown()));
    // Task commands run without either lock, so they can overlap with each other and with other
    // calls.
    if (command && command->runs_as == RunsAs::task) return dispatch_text(name, args, context_);
    // Keyring commands are serialised on their own mutex and all others on calls_, so a keyring
    // call never waits behind a non-keyring one.
    std::lock_guard lock(command && command->runs_as == RunsAs::keyring ? key_calls_ : calls_);
    return dispatch_text(name, args, context_);
}

CommandText TestHost::open_url(const Json& args) {
    // args must be an object holding a string url; anything else gets the same error text.
    const Json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
    if (!url || !url->is_string())
        return std::unexpected(std::string("invalid args `url` for command `open_url`: expected a string"));
    std::string text = url->get<std::string>();
    if (!openable(text)) return std::unexpected(std::string("only mailto, tel, http and https addresses can be opened"));
    desktop_.open_url(std::move(text));
    // Success answers JSON null.
    return dump_compact(OrderedJson(nullptr));
}

// A page of another origin, or a name that only resolves to loopback by a
// DNS trick, gets nothing.
bool TestHost::from_this_host(const httplib::Request& request) const {
    std::string port = std::to_string(port_);
    std::string host = request.get_header_value("Host");
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) return false;
    // A request without an Origin header passes on Host alone; when Origin is sent, it must name
    // the same host and port over http.
    if (!request.has_header("Origin")) return true;
    std::string origin = request.get_header_value("Origin");
    return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

void TestHost::add_routes() {
    // Runs before every route, so no handler below sees a request that fails the host check.
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (from_this_host(request)) return httplib::Server::HandlerResponse::Unhandled;
        answer_text(response, 403, "forbidden");
        return httplib::Server::HandlerResponse::Handled;
    });

    server_.Post("/__test/invoke", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = read_json(request.body);
        if (!body || !body->is_object() || !body->contains("cmd") || !(*body)["cmd"].is_string()) {
            answer_text(response, 400, "the body must be {\"cmd\": name, \"args\": {...}}");
            return;
        }
        // A missing args member becomes an empty object.
        Json args = body->contains("args") ? (*body)["args"] : Json::object();
        auto result = invoke((*body)["cmd"].get<std::string>(), args);
        if (!result) {
            // A command's own failure answers 422 with its error text, while a malformed body
            // answers 400.
            answer_text(response, 422, result.error());
            return;
        }
        send(response, std::move(*result), "application/json");
    });

    server_.Post("/__test/emit", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = read_json(request.body);
        if (!body || !body->is_object() || !body->contains("event") || !(*body)["event"].is_string()) {
            answer_text(response, 400, "the body must be {\"event\": name, \"payload\": value}");
            return;
        }
        // A missing payload is emitted as JSON null.
        events_.emit((*body)["event"].get<std::string>(), body->value("payload", Json()));
        response.status = 204;
    });

    server_.Post("/__test/tray", [this](const httplib::Request& request, httplib::Response& response) {
        auto body = read_json(request.body);
        if (!body || !body->is_object() || !body->contains("shown") || !(*body)["shown"].is_boolean()) {
            answer_text(response, 400, "the body must be {\"shown\": bool}");
            return;
        }
        bool shown = (*body)["shown"].get<bool>();
        desktop_.set_tray_shown(shown);
        // The change is also announced as a tray-changed event, so a subscribed page hears of it.
        events_.emit("tray-changed", Json{{"shown", shown}});
        response.status = 204;
    });

    server_.Post("/__test/folder-picker", [this](const httplib::Request& request, httplib::Response& response) {
        auto answer = read_pick(request.body);
        if (!answer) {
            answer_text(response, 400, answer.error());
            return;
        }
        desktop_.answer_next_pick(std::move(*answer));
        response.status = 204;
    });

    server_.Post("/__test/video-site", [this](const httplib::Request& request, httplib::Response& response) {
        if (!video_site_) {
            answer_text(response, 404, "this host runs without --fake-video-site");
            return;
        }
        auto body = read_json(request.body);
        if (!body || !video_site_->apply(*body)) {
            answer_text(response, 400, "the body must be {\"status\": 100..599, \"times\": count} or {\"hold\": bool}");
            return;
        }
        response.status = 204;
    });

    server_.Post("/__test/providers", [this](const httplib::Request& request, httplib::Response& response) {
        if (!providers_) {
            answer_text(response, 404, "this host runs without --fake-providers");
            return;
        }
        auto body = read_json(request.body);
        if (!body || !providers_->apply(*body)) {
            answer_text(response, 400, "the body must be {\"provider\": id, \"models\": [ids]} or {\"provider\": id, \"reply\": text}");
            return;
        }
        response.status = 204;
    });
    server_.Post("/__test/ollama", [this](const httplib::Request& request, httplib::Response& response) {
        if (!providers_) {
            answer_text(response, 404, "this host runs without --fake-providers");
            return;
        }
        auto body = read_json(request.body);
        if (!body || !providers_->apply_ollama(*body)) {
            answer_text(response, 400,
                        "the body must be {\"running\": bool, \"models\": [names]}, {\"pull\": [lines], "
                        "\"hold_after\": n} or {\"release\": true, \"hold_after\": n}");
            return;
        }
        response.status = 204;
    });
    server_.Get("/__test/providers", [this](const httplib::Request&, httplib::Response& response) {
        if (!providers_) {
            answer_text(response, 404, "this host runs without --fake-providers");
            return;
        }
        send(response, dump_compact(providers_->seen()), "application/json");
    });
    server_.Get("/__test/video-site", [this](const httplib::Request&, httplib::Response& response) {
        if (!video_site_) {
            answer_text(response, 404, "this host runs without --fake-video-site");
            return;
        }
        send(response, dump_compact(video_site_->seen()), "application/json");
    });

    server_.Get("/__test/calls", [this](const httplib::Request&, httplib::Response& response) {
        Json calls = desktop_.calls();
        {
            std::lock_guard lock(log_mutex_);
            // The invocation log and the subscriber count are added to the desktop's record under
            // their own locks.
            calls["invocations"] = invoked_;
        }
        calls["event_subscribers"] = events_.subscribers();
        send(response, dump_compact(calls), "application/json");
    });

    server_.Get("/__test/events", [this](const httplib::Request&, httplib::Response& response) {
        // Subscribed before the stream starts, so events emitted from now on are queued for this
        // connection.
        auto subscriber = events_.subscribe();
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, subscriber, greeted = false](std::size_t, httplib::DataSink& sink) mutable {
                if (!greeted) {
                    greeted = true;
                    // The first chunk sets the browser's reconnect delay to 1000 ms and sends a
                    // comment, so the response starts at once.
                    constexpr std::string_view hello = "retry: 1000\n: connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                // Waits up to one second: an empty text means nothing came in that time, and no
                // value means the stream was closed.
                auto message = events_.next(*subscriber, 1s);
                if (!message) {
                    // Once the stream is closed, the response is finished normally.
                    sink.done();
                    return true;
                }
                // A comment now and then finds a page that has gone away.
                std::string text = message->empty() ? std::string(": keep-alive\n\n") : std::move(*message);
                return sink.write(text.data(), text.size());
            },
            [this, subscriber](bool) { events_.unsubscribe(subscriber); });
    });

    // Registered after the /__test GET routes, so those match first and every other path is looked
    // up as an asset.
    server_.Get(R"(/.*)", [](const httplib::Request& request, httplib::Response& response) {
        auto asset = find_asset(request.path);
        if (!asset) {
            answer_text(response, 404, "not found");
            return;
        }
        // Only HTML answers carry the content policy and no-referrer, matching the meta tag the
        // index carries.
        if (asset->content_type.starts_with("text/html")) {
            response.set_header("Content-Security-Policy", std::string(PAGE_CONTENT_POLICY));
            response.set_header("Referrer-Policy", "no-referrer");
        }
        // The asset bytes are copied into a string, since send() takes ownership of its body.
        send(response, std::string(asset->bytes), std::string(asset->content_type));
    });
}

}  // namespace tallowen::testhost
