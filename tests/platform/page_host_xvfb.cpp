// The product's web view set-up, on a small page of the test's own: the
// tallowen:// scheme, commands through the script-message handler and their
// answers, events into the page, the navigation lock and local storage that
// outlives the view. Runs under tests/support/with-display.

#include "platform/page_host.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/keyed_text.h"
#include "core/memory_credential_store.h"
#include "support/fixtures.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view TEST_INDEX = R"(<!doctype html>
<meta charset="utf-8">
<title>page host test</title>
<script type="module" src="test.js"></script>
<a id="away" href="https://example.org/away" target="_blank">away</a>
<a id="here" href="http://127.0.0.1:65000/here">here</a>
<a id="file" href="file:///etc/passwd">file</a>
)";

constexpr std::string_view TEST_SCRIPT = R"(
window.events = [];
window.__tallowen_event = (name, payload) => window.events.push([name, payload]);
window.post = (cmd, args) => window.webkit.messageHandlers.tallowen.postMessage(JSON.stringify({cmd, args}));
window.ready = true;
)";

std::optional<Asset> test_assets(std::string_view path) {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", TEST_INDEX};
    if (path == "/test.js") return Asset{"text/javascript; charset=utf-8", TEST_SCRIPT};
    return std::nullopt;
}

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

void pump_for(std::chrono::milliseconds time) {
    auto end = std::chrono::steady_clock::now() + time;
    pump_until([&] { return std::chrono::steady_clock::now() >= end; }, time + 1s);
}

// Runs `body` as an async function in the page and answers its value as
// JSON; an exception it threw comes back as {"exception": its text}.
Json run_js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        Json value;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                out->value = Json{{"exception", error ? error->message : "no value"}};
                if (error) g_error_free(error);
            } else {
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                out->value = json ? Json::parse(json) : Json();
                g_free(json);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    if (!pump_until([&] { return outcome.done; })) return Json{{"exception", "timed out"}};
    return outcome.value;
}

class PageHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (with-display)"; }

    // Builds a host on the test page, shows it in a window and waits until
    // the page's script has run.
    std::unique_ptr<PageHost> open_page(const std::filesystem::path& data_folder) {
        auto host = std::make_unique<PageHost>(
            PageHost::Options{
                .data_folder = data_folder,
                .assets = test_assets,
                .run_command = [this](std::string_view name, const Json& args) { return run_command(name, args); },
                .runs_as = [](std::string_view name) { return name == "test_task" ? RunsAs::task : runs_as_in_table(name); },
                .open_link = [this](const std::string& uri) { opened_links.push_back(uri); },
            },
            workers);
        window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), host->widget());
        gtk_widget_show_all(window);
        host->load();
        bool ready = pump_until([&] {
            return run_js(host->view(), "return window.ready === true") == Json(true);
        });
        EXPECT_TRUE(ready);
        return host;
    }

    void close_page(std::unique_ptr<PageHost>& host) {
        host.reset();
        gtk_widget_destroy(window);
        window = nullptr;
    }

    CommandResult run_command(std::string_view name, const Json& args) {
        if (name == "test_block") {
            blocked_call_started.set_value();
            release_blocked_call.wait();
            return OrderedJson("unblocked");
        }
        if (name == "test_task") return OrderedJson("task done");
        return dispatch_for(app)(name, args);
    }

    testing::TempDir home;
    testing::ScopedEnv home_env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore keys;
    testing::RecordingDesktop desktop;
    App app{.credentials = keys, .desktop = desktop, .events = desktop, .opened = {}};
    CommandWorkers workers{2};
    GtkWidget* window = nullptr;
    std::vector<std::string> opened_links;

    std::promise<void> blocked_call_started;
    std::promise<void> release_blocked;
    std::shared_future<void> release_blocked_call = release_blocked.get_future().share();
};

TEST_F(PageHostTest, CommandsRoundTripAndRejectWithTheExactErrorText) {
    workers.open_tasks();
    auto host = open_page(home / "web");
    WebKitWebView* view = host->view();

    EXPECT_EQ(run_js(view, "return await post('app_version', {})"), Json("0.5.12"));

    // An answer is the command's JSON, non-ASCII text and all.
    CommandContext context{app};
    auto catalogue = dispatch("provider_catalogue", Json::object(), context);
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(run_js(view, "return await post('provider_catalogue', {})"), Json::parse(dump_compact(*catalogue)));

    auto rejection = [&](const std::string& call) {
        return run_js(view, "try { await " + call + "; return 'resolved'; } catch (e) { return [e instanceof Error, e.message]; }");
    };
    struct Case {
        std::string call;
        std::string message;
    };
    const Case cases[] = {
        {"post('no_such_command', {})", "Command no_such_command not found"},
        {"post('set_ui_language', {})", "invalid args `language` for command `set_ui_language`: missing field `language`"},
        {"post('set_ui_language', {language: 'français'})", KeyedText("err.language.not_a_code").to_string()},
        {"window.webkit.messageHandlers.tallowen.postMessage({cmd: 'app_version'})",
         "A command is posted as a JSON string {\"cmd\", \"args\"}"},
        {"window.webkit.messageHandlers.tallowen.postMessage('not json')",
         "A command is posted as a JSON string {\"cmd\", \"args\"}"},
    };
    for (const Case& c : cases) EXPECT_EQ(rejection(c.call), (Json{true, c.message})) << c.call;

    // The scheme serves the table and nothing else.
    EXPECT_EQ(run_js(view, "const r = await fetch('test.js'); return [r.status, r.headers.get('content-type')]"),
              (Json{200, "text/javascript; charset=utf-8"}));
    EXPECT_EQ(run_js(view, "try { await fetch('missing.js'); return 'fetched'; } catch { return 'refused'; }"),
              Json("refused"));
    close_page(host);
}

TEST_F(PageHostTest, CallsQueueBehindEachOtherWhileTasksAndTheWindowGoOn) {
    workers.open_tasks();
    auto host = open_page(home / "web");
    WebKitWebView* view = host->view();
    ASSERT_EQ(run_js(view, "window.blocked = post('test_block', {}).then(v => window.unblocked = v); return true"), Json(true));
    ASSERT_EQ(blocked_call_started.get_future().wait_for(10s), std::future_status::ready);

    // The main loop still answers the page, and a task gets through.
    EXPECT_EQ(run_js(view, "return await post('test_task', {})"), Json("task done"));
    EXPECT_EQ(run_js(view, "window.next = post('app_version', {}).then(v => window.after = v); return window.after ?? null"),
              Json());

    release_blocked.set_value();
    EXPECT_TRUE(pump_until([&] { return run_js(view, "return window.after ?? null") == Json("0.5.12"); }));
    EXPECT_EQ(run_js(view, "return window.unblocked"), Json("unblocked"));
    close_page(host);
}

TEST_F(PageHostTest, EventsReachThePageFromAnyThread) {
    auto host = open_page(home / "web");
    host->emit("files-opened", nullptr);
    std::thread([&] { host->emit("link-sent", Json{{"title", "é \u2028 \"quoted\" </script>"}}); }).join();

    EXPECT_TRUE(pump_until([&] { return run_js(host->view(), "return window.events.length") == Json(2); }));
    EXPECT_EQ(run_js(host->view(), "return window.events"),
              Json::array({Json::array({"files-opened", nullptr}),
                           Json::array({"link-sent", {{"title", "é \u2028 \"quoted\" </script>"}}})}));
    close_page(host);
}

TEST_F(PageHostTest, OnlyOurPageIsShownAndFollowedLinksGoToTheOpener) {
    auto host = open_page(home / "web");
    WebKitWebView* view = host->view();

    ASSERT_EQ(run_js(view, "location.href = 'http://127.0.0.1:65000/elsewhere'; return true"), Json(true));
    ASSERT_EQ(run_js(view, R"(
        const frame = document.createElement('iframe');
        frame.src = 'http://127.0.0.1:65000/framed';
        document.body.append(frame);
        window.frame = frame;
        return true)"), Json(true));
    ASSERT_EQ(run_js(view, "document.getElementById('away').click(); return true"), Json(true));
    ASSERT_EQ(run_js(view, "document.getElementById('here').click(); return true"), Json(true));
    ASSERT_EQ(run_js(view, "document.getElementById('file').click(); return true"), Json(true));
    pump_for(500ms);

    EXPECT_STREQ(webkit_web_view_get_uri(view), "tallowen://localhost/");
    EXPECT_EQ(run_js(view, "return window.ready"), Json(true));  // still the same document
    // A frame that had loaded another origin could not be read from here.
    EXPECT_EQ(run_js(view, "return window.frame.contentWindow.location.href"), Json("about:blank"));
    std::vector<std::string> expected = {"https://example.org/away", "http://127.0.0.1:65000/here"};
    EXPECT_EQ(opened_links, expected);
    close_page(host);
}

TEST_F(PageHostTest, LocalStorageOutlivesTheViewAndItsContext) {
    auto first = open_page(home / "web");
    ASSERT_EQ(run_js(first->view(), "localStorage.setItem('tallowen.link-draft', 'https://youtu.be/abc'); return true"),
              Json(true));
    pump_for(200ms);
    close_page(first);
    pump_for(200ms);

    auto second = open_page(home / "web");
    EXPECT_EQ(run_js(second->view(), "return localStorage.getItem('tallowen.link-draft')"), Json("https://youtu.be/abc"));
    close_page(second);
}

}  // namespace
}  // namespace tallowen
