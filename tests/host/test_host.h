#pragma once
// Serves the page's embedded assets and the back end's commands to a browser
// on 127.0.0.1, with fakes in place of the desktop and the keyring, so that
// the whole page runs under test without a window.
//
//   GET  /<asset>          the embedded page ("/" is index.html)
//   POST /__test/invoke    {"cmd": name, "args": {...}} -> 200 and the answer's
//                          JSON, or 422 and the exact error text
//   GET  /__test/events    server-sent events, one message per emit():
//                          data: {"event": name, "payload": value}
//   POST /__test/emit      {"event": name, "payload": value}: emits it
//   GET  /__test/calls     what the fakes recorded and the commands invoked
//   POST /__test/tray      {"shown": bool}: a tray host begins or stops
//                          showing the icon ("tray-changed" goes to the page)
//   POST /__test/folder-picker  the folder picker's next answer:
//                          {"folder": path} chosen, {"folder": null} dismissed,
//                          {"error": "unavailable"|"closed"|"not_local",
//                           "message": text} failed
//   POST /__test/video-site  with the fake video site: {"status": N, "times": M}
//                          makes its next M player requests answer N;
//                          {"hold": bool} holds back or releases its answers
//   GET  /__test/video-site  with the fake video site: what it answered
//   GET  /__test/providers   with the fake providers: what they were asked,
//                          [{"host", "method", "target"}, ...]
//   POST /__test/providers   with the fake providers: {"provider": id,
//                          "models": [ids]} the list that provider answers;
//                          {"provider": id, "reply": text} the note it writes
//   POST /__test/ollama    with the fake providers: {"running": bool,
//                          "models": [names]} whether the local Ollama server
//                          answers and what it lists; {"pull": [lines],
//                          "hold_after": n} its downloads' lines, held after
//                          the first n until {"release": true} (which may
//                          name a new "hold_after")
//
// The queue is loaded from $TALLOWEN_HOME and its scheduler runs. Its fetches
// go to the fake video site when the host has one, else to a loopback port
// that refuses every connection: a test host never reaches the real site.
// Its model lists and distill requests go to the fake providers in the same
// way, or are refused.
//
// Its bridge to the browser extension listens on a free loopback port that
// bridge_status names, never on the program's own ports.
//
// twin_install never looks at this machine: it takes $TALLOWEN_HOME/twin-root
// for "/" and "/home" for the home folder. With nothing there it answers a
// direct copy alone; a test may lay out the files of a twin in that folder
// first (for example twin-root/.flatpak-info and
// twin-root/home/.local/share/applications/com.daderezezudaved.tallowen.desktop
// make it a Flatpak copy beside a direct one).
//
// Besides the command table, the page may invoke "open_url" {"url"}: the
// opener, which takes mailto, tel, http and https addresses only; and
// "tray_shown": whether a tray host shows the icon.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "commands/app.h"
#include "commands/commands.h"
#include "core/memory_credential_store.h"
#include "host/event_stream.h"
#include "host/fake_desktop.h"
#include "host/fake_providers.h"
#include "host/video_site.h"
#include "support/tls_peer.h"

namespace tallowen::testhost {

struct TestHostOptions {
    bool fake_video_site = false;
    bool fake_providers = false;
    // A bridge to the browser extension on a port of its own; without it the
    // page sees one that could not listen.
    bool bridge = true;
    // Polls held 300 ms and the extension counted as gone 1.5 s after its
    // last poll, so the page's tests see every state of the bridge quickly.
    bool quick_bridge = false;
};

class TestHost {
public:
    explicit TestHost(TestHostOptions options = {});
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Binds 127.0.0.1 on a port the system picks; the port, or -1.
    [[nodiscard]] int bind();
    // Serves until stop(); answers whether it served.
    bool listen();
    // Any thread, any number of times.
    void stop();

    // One invocation, as POST /__test/invoke runs it: calls one at a time,
    // tasks alongside anything.
    [[nodiscard]] CommandText invoke(const std::string& name, const Json& args);

private:
    void add_routes();
    [[nodiscard]] bool from_this_host(const httplib::Request& request) const;
    [[nodiscard]] CommandText open_url(const Json& args);
    [[nodiscard]] DirectFetchOptions fetch_options() const;
    [[nodiscard]] static BridgeState start_bridge(bool quick);
    [[nodiscard]] static TwinProbeView twin_probe_view();

    MemoryCredentialStore credentials_;
    FakeDesktop desktop_;
    EventStream events_;
    App app_{credentials_, desktop_, events_, {}};
    CommandContext context_{app_};

    std::unique_ptr<VideoSite> video_site_;
    std::unique_ptr<FakeProviders> providers_;
    std::unique_ptr<testing::UnusedPort> refusing_port_;
    testing::UnusedPort refusing_providers_;

    std::mutex calls_;      // held while a call runs
    std::mutex key_calls_;  // held while a key call runs
    std::mutex log_mutex_;
    std::vector<std::string> invoked_;
    httplib::Server server_;
    int port_ = -1;
    std::atomic<bool> stopping_ = false;
};

}  // namespace tallowen::testhost
