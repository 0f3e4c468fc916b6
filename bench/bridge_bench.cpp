// A caption fetch handed to the browser extension through the real loopback
// server, with one client polling as the extension does and answering each
// job at once: how many hand-offs a second the bridge carries, and what a
// hand-off adds beside making the same transcript with a direct call.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "captions/bridge_server.h"

namespace tallowen {
namespace {

constexpr std::string_view VIDEO_ID = "dQw4w9WgXcQ";
constexpr std::string_view LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// A free loopback port, as the system hands them out.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// A transcript's JSON with `segments` lines of ordinary length.
std::string transcript_json(std::int64_t segments) {
    std::string json = R"({"video_id":"dQw4w9WgXcQ","title":"A talk","channel":"A channel","length_seconds":3600,)"
                       R"("language":"en","auto_generated":true,"segments":[)";
    for (std::int64_t i = 0; i < segments; ++i) {
        if (i > 0) json += ',';
        json += "[" + std::to_string(i * 2500) + R"(,"and this is what was said at that moment of the talk"])";
    }
    return json + "]}";
}

// Polls for jobs and answers each with the transcript until stopped.
class PollingExtension {
public:
    PollingExtension(std::uint16_t port, const std::string& code, std::string transcript)
        : thread_([this, port, code, transcript = std::move(transcript)] {
              httplib::Client client("127.0.0.1", port);
              client.set_default_headers({{"Authorization", "Bearer " + code}});
              // As a browser sends: no small write waits for the one before.
              client.set_tcp_nodelay(true);
              while (!stopping_) {
                  auto job = client.Get("/job");
                  if (!job || job->status != 200) continue;
                  const auto id_begin = job->body.find(R"("job_id":")") + 10;
                  const std::string id = job->body.substr(id_begin, job->body.find('"', id_begin) - id_begin);
                  (void)client.Post("/result", R"({"job_id":")" + id + R"(","ok":true,"transcript":)" + transcript + "}",
                                    "application/json");
              }
          }) {}
    ~PollingExtension() {
        stopping_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

struct RunningBridge {
    explicit RunningBridge(std::int64_t segments) {
        BridgeServerOptions options;
        const std::uint16_t port = free_port();
        options.ports = {port, port};
        // Short holds, so the extension stops soon at the end.
        options.timings = {.poll_hold = std::chrono::milliseconds(200),
                           .connected_window = std::chrono::seconds(70),
                           .answer_timeout = std::chrono::seconds(10)};
        server = BridgeServer::start(options);
        if (!server) throw std::runtime_error("the bridge could not start");
        extension = std::make_unique<PollingExtension>(server->port(), server->bridge()->pairing_code(),
                                                       transcript_json(segments));
        while (!server->bridge()->is_extension_connected()) std::this_thread::yield();
    }

    std::unique_ptr<BridgeServer> server;
    std::unique_ptr<PollingExtension> extension;
};

// One fetch after another through the server: each a poll answered with a
// job, then the result posted and collected.
void handoff_through_bridge(benchmark::State& state) {
    RunningBridge running(state.range(0));
    Bridge& bridge = *running.server->bridge();
    for (auto _ : state) {
        auto transcript = bridge.fetch_via_extension(VIDEO_ID, LINK);
        if (!transcript) state.SkipWithError(transcript.error().c_str());
        benchmark::DoNotOptimize(transcript);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("hand-offs");
}

// The same transcript read from the same JSON and cleaned, in process: what
// the hand-off costs beyond this is the bridge's own.
void direct_call(benchmark::State& state) {
    const std::string body =
        R"({"job_id":"j1","ok":true,"transcript":)" + transcript_json(state.range(0)) + "}";
    for (auto _ : state) {
        auto result = parse_job_result(body);
        Transcript transcript = clean_extension_transcript(std::move(*result->transcript)).transcript;
        transcript.video_id = std::string(VIDEO_ID);
        benchmark::DoNotOptimize(transcript);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(handoff_through_bridge)->Arg(10)->Arg(2'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(direct_call)->Arg(10)->Arg(2'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tallowen
