// The product's web view set-up, on a small page of the test's own that
// talks through the page's own invoke.js: the tallowen:// scheme and its
// policy, commands through the script-message handler and their answers,
// events into the page, the navigation lock and local storage that outlives
// the view. Runs under tests/support/with-display.

#include "platform/page_host.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/keyed_text.h"
#include "core/memory_credential_store.h"
#include "queue/queue_item.h"
#include "support/fixtures.h"
#include "support/web_page.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

// The page's three links feed the navigation test: one opens a new window on https, one leads to a
// local http address, and one is a file link.
constexpr std::string_view TEST_INDEX = R"(<!doctype html>
<meta charset="utf-8">
<title>page host test</title>
<script type="module" src="test.js"></script>
<a id="away" href="https://example.org/away" target="_blank">away</a>
<a id="here" href="http://127.0.0.1:65000/here">here</a>
<a id="file" href="file:///etc/passwd">file</a>
)";

// invoke.js is exposed as window.post, and the two events are collected in window.events.
// window.ready is set last, so open_page knows the module and its imports have loaded.
constexpr std::string_view TEST_SCRIPT = R"(
import { invoke, listen } from "./js/invoke.js";
window.events = [];
for (const name of ["files-opened", "link-sent"]) listen(name, (payload) => window.events.push([name, payload]));
window.post = invoke;
window.ready = true;
)";

// Serves the two test files and hands /js/invoke.js to the product's find_asset, so the page talks
// through the real script. Any other path gives nullopt, which makes a fetch of it reject, as the
// missing.js check expects.
std::optional<Asset> test_assets(std::string_view path) {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", TEST_INDEX};
    if (path == "/test.js") return Asset{"text/javascript; charset=utf-8", TEST_SCRIPT};
    if (path == "/js/invoke.js") return find_asset(path);
    return std::nullopt;
}

using testing::pump_for;
using testing::pump_until;
using testing::run_js;

class PageHostTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (with-display)"; }

    // Builds a host on the test page, shows it in a window and waits until
    // the page's script has run.
    std::unique_ptr<PageHost> open_page(const std::filesystem::path& data_folder) {
        // run_command goes through this fixture, so test-only commands can be added. runs_as marks
        // "test_task" as a task and takes every other name from the product's table. open_link
        // records each URI instead of launching anything.
        auto host = std::make_unique<PageHost>(
            PageHost::Options{
                .data_folder = data_folder,
                .assets = test_assets,
                .run_command = [this](std::string_view name, const Json& args) { return run_command(name, args); },
                .runs_as = [](std::string_view name) { return name == "test_task" ? RunsAs::task : runs_as_in_table(name); },
                .open_link = [this](const std::string& uri) { opened_links.push_back(uri); },
            },
            workers);
        // An offscreen window lets the view be realized and run its scripts while nothing is shown
        // on screen.
        window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), host->widget());
        gtk_widget_show_all(window);
        host->load();
        // pump_until reports whether the condition came true before its timeout; a page that never
        // sets window.ready fails here.
        bool ready = pump_until([&] {
            return run_js(host->view(), "return window.ready === true") == Json(true);
        });
        EXPECT_TRUE(ready);
        return host;
    }

    // The host is released while the window holding its widget still exists; the window is
    // destroyed only afterwards.
    void close_page(std::unique_ptr<PageHost>& host) {
        host.reset();
        gtk_widget_destroy(window);
        window = nullptr;
    }

    CommandText run_command(std::string_view name, const Json& args) {
        // test_block reports that it has started, then keeps its worker busy until the test sets
        // release_blocked.
        if (name == "test_block") {
            blocked_call_started.set_value();
            release_blocked_call.wait();
            return dump_compact(OrderedJson("unblocked"));
        }
        if (name == "test_task") return dump_compact(OrderedJson("task done"));
        // Appends the "n" argument, or 0 when it is missing, under the lock: calls run on worker
        // threads while the test thread reads `recorded`.
        if (name == "test_record") {
            std::lock_guard lock(recorded_lock);
            recorded.push_back(args.value("n", 0));
            return dump_compact(OrderedJson(nullptr));
        }
        // Every other name goes to the product's real dispatcher for `app`.
        return dispatch_for(app)(name, args);
    }

    testing::TempDir home;
    // Declared after `home`, so the temporary folder exists before TALLOWEN_HOME points to it for
    // the fixture's lifetime.
    testing::ScopedEnv home_env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore keys;
    testing::RecordingDesktop desktop;
    // One RecordingDesktop serves as both the desktop and the event sink.
    App app{.credentials = keys, .desktop = desktop, .events = desktop, .opened = {}};
    // Two workers. Tests that post commands call open_gate first; the tests that never post leave
    // it closed.
    CommandWorkers workers{2};
    GtkWidget* window = nullptr;
    std::vector<std::string> opened_links;

    std::mutex recorded_lock;
    std::vector<int> recorded;

    std::promise<void> blocked_call_started;
    std::promise<void> release_blocked;
    // A shared future, so the waiting worker reads the release without owning the promise the test
    // sets.
    std::shared_future<void> release_blocked_call = release_blocked.get_future().share();
};

TEST_F(PageHostTest, CommandsRoundTripAndRejectWithTheExactErrorText) {
    workers.open_gate();
    auto host = open_page(home / "web");
    WebKitWebView* view = host->view();

    // A plain command's answer resolves to its JSON value.
    EXPECT_EQ(run_js(view, "return await post('app_version', {})"), Json("0.5.12"));

    // An answer is the command's JSON, non-ASCII text and all, its members
    // in the order the back end gave them.
    CommandContext context{app};
    // The same command dispatched directly gives the value the page must receive.
    auto catalogue = dispatch("provider_catalogue", Json::object(), context);
    ASSERT_TRUE(catalogue);
    EXPECT_EQ(run_js(view, "return await post('provider_catalogue', {})"), Json::parse(dump_compact(*catalogue)));
    // One queue row is added so that the snapshot has a first element whose member names can be
    // read.
    ASSERT_TRUE(
        app.queue->append(caption_file_row("a1b2c3d4e5f6a7b8", "talk.srt", "Talk", "/vault/talk.md", 1'700'000'000'000)));
    auto rows = dispatch("queue_snapshot", Json::object(), context);
    ASSERT_TRUE(rows);
    Json members = Json::array();
    // Collects the member names in the order the back end wrote them.
    for (const auto& [key, value] : (*rows)[0].items()) members.push_back(key);
    // WebKit would hand a value made on our side over with its members in
    // another order each time.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run_js(view, "return Object.keys((await post('queue_snapshot', {}))[0])"), members);

    // Resolves to [true, message] when the call rejects with an Error, or to 'resolved' when it
    // does not.
    auto rejection = [&](const std::string& call) {
        return run_js(view, "try { await " + call + "; return 'resolved'; } catch (e) { return [e instanceof Error, e.message]; }");
    };
    struct Case {
        std::string call;
        std::string message;
    };
    // The last two cases call the message handler directly, skipping invoke.js: an object and a
    // string that is not JSON are both rejected with the same text.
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

    // The scheme serves the table and nothing else, the page with its policy.
    EXPECT_EQ(run_js(view, "const r = await fetch('test.js'); return [r.status, r.headers.get('content-type')]"),
              (Json{200, "text/javascript; charset=utf-8"}));
    // The page's response carries PAGE_CONTENT_POLICY, unchanged, as its Content-Security-Policy
    // header.
    EXPECT_EQ(run_js(view, "return (await fetch('/')).headers.get('content-security-policy')"),
              Json(std::string(PAGE_CONTENT_POLICY)));
    // A path the table does not know makes fetch reject; it does not resolve with an error status.
    EXPECT_EQ(run_js(view, "try { await fetch('missing.js'); return 'fetched'; } catch { return 'refused'; }"),
              Json("refused"));
    close_page(host);
}

TEST_F(PageHostTest, AQueueOfMegabytesReachesThePageAsTheSameValues) {
    // Rows enough for an answer of some megabytes, with texts of every kind
    // the writer escapes or replaces; times stay within what a JavaScript
    // number holds exactly.
    const std::vector<std::string> texts = {
        "ملاحظات عن الزراعة", "tab\there\nnew line\r\x01\x1F\x7F \u2028", "quote \" backslash \\ </script>",
        KeyedText("err.transport").with_arg("error", "refused").to_string(), "broken \xC3( and \xFF", "",
        "/home/you/Vault/2026-12-13-a-video-title-of-ordinary-length-captions.md"};
    // Example for i = 0: no provider (i % 3 is 0), status 0, no title and no note path, but a last
    // error and source words, with 0 attempts. Rows with a title, a note path and so on vary with
    // i, so every field sees every text.
    std::vector<QueueItem> rows;
    for (std::size_t i = 0; i < 20000; ++i) {
        QueueItem row = new_queue_item(new_job_id(), "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                       i % 3 ? std::optional<Provider>(ALL_PROVIDERS[i % 10]) : std::nullopt,
                                       texts[i % texts.size()], 1'765'000'000'000 + Millis(i));
        // Statuses cycle through the values 0 to 4.
        row.status = static_cast<Status>(i % 5);
        if (i % 2) row.title = texts[(i + 1) % texts.size()];
        if (i % 4) row.note_path = texts[(i + 2) % texts.size()];
        if (i % 5 == 0) row.last_error = texts[(i + 3) % texts.size()];
        if (i % 7 == 0) row.source_words = SourceWords{2, 4, {texts[i % texts.size()], "نقطة"}};
        row.attempts = std::uint32_t(i % 6);
        rows.push_back(std::move(row));
    }
    // The queue is replaced before the page opens, so the page's first snapshot already holds all
    // 20000 rows.
    app.queue = std::make_shared<Queue>(std::move(rows));
    workers.open_gate();
    auto host = open_page(home / "web");

    CommandContext context{app};
    const CommandText answer = dispatch_text("queue_snapshot", Json::object(), context);
    ASSERT_TRUE(answer);
    // Fails if the answer is not over 5 MB, since the test is about large answers.
    ASSERT_GT(answer->size(), 5'000'000u);
    // The page's own text of what it received is the answer's compact text
    // with its characters as they are (the answer escapes all beyond ASCII):
    // the same values, members in the same order.
    const Json received = run_js(host->view(), "return JSON.stringify(await post('queue_snapshot', {}))", 120s);
    ASSERT_TRUE(received.is_string()) << received.dump().substr(0, 200);
    // EXPECT_TRUE on == instead of EXPECT_EQ keeps a failure from printing both multi-megabyte
    // strings.
    EXPECT_TRUE(received.get_ref<const std::string&>() == dump_compact(OrderedJson::parse(*answer)));
    close_page(host);
}

TEST_F(PageHostTest, CallsQueueBehindEachOtherWhileTasksAndTheWindowGoOn) {
    workers.open_gate();
    auto host = open_page(home / "web");
    WebKitWebView* view = host->view();
    // The call is posted but not awaited; its promise stores the answer in window.unblocked later.
    ASSERT_EQ(run_js(view, "window.blocked = post('test_block', {}).then(v => window.unblocked = v); return true"), Json(true));
    // Waits until a worker is really inside test_block before checking what still gets through.
    ASSERT_EQ(blocked_call_started.get_future().wait_for(10s), std::future_status::ready);

    // The main loop still answers the page, and a task gets through.
    EXPECT_EQ(run_js(view, "return await post('test_task', {})"), Json("task done"));
    // app_version is posted behind the blocked call; window.after is still unset, so the page
    // returns null, which is Json().
    EXPECT_EQ(run_js(view, "window.next = post('app_version', {}).then(v => window.after = v); return window.after ?? null"),
              Json());

    // Releasing the blocked call lets both waiting answers arrive: window.after gets the version
    // and window.unblocked gets "unblocked".
    release_blocked.set_value();
    EXPECT_TRUE(pump_until([&] { return run_js(view, "return window.after ?? null") == Json("0.5.12"); }));
    EXPECT_EQ(run_js(view, "return window.unblocked"), Json("unblocked"));
    close_page(host);
}

// The 20 MiB argument makes the first message the slowest to read. Promise.all posts all three
// without waiting between them, so an answer in the order 1, 2, 3 shows that calls run in the
// order they were posted.
TEST_F(PageHostTest, MessagesAreReadOffTheWindowsThreadAndCallsKeepTheirOrder) {
    workers.open_gate();
    auto host = open_page(home / "web");
    WebKitWebView* view = host->view();
    // A whole caption file's worth first: the calls behind it wait for it.
    EXPECT_EQ(run_js(view, R"(
        const big = 'x'.repeat(20 * 1024 * 1024);
        await Promise.all([post('test_record', {n: 1, text: big}), post('test_record', {n: 2}), post('test_record', {n: 3})]);
        return true)"), Json(true));
    // Read under the lock the workers write with.
    std::lock_guard lock(recorded_lock);
    EXPECT_EQ(recorded, (std::vector<int>{1, 2, 3}));
    close_page(host);
}

TEST_F(PageHostTest, EventsReachThePageFromAnyThread) {
    auto host = open_page(home / "web");
    // The first event is sent from the main thread; the second from another thread, which is
    // joined before the page is checked.
    host->emit("files-opened", nullptr);
    // U+2028, the quotes and "</script>" must reach the page unchanged.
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

    // A script navigation to another origin; it must not load, and it is not passed to the opener.
    ASSERT_EQ(run_js(view, "location.href = 'http://127.0.0.1:65000/elsewhere'; return true"), Json(true));
    // One frame for another origin and one for the app's own page; neither may load.
    ASSERT_EQ(run_js(view, R"(
        const frame = document.createElement('iframe');
        frame.src = 'http://127.0.0.1:65000/framed';
        document.body.append(frame);
        window.frame = frame;
        // Not even a page of our own may be framed: no frame ever reaches
        // the message handler.
        const own = document.createElement('iframe');
        own.src = 'tallowen://localhost/';
        document.body.append(own);
        window.own_frame = own;
        return true)"), Json(true));
    // Three clicks: the new-window https link, the local http link and the file link.
    ASSERT_EQ(run_js(view, "document.getElementById('away').click(); return true"), Json(true));
    ASSERT_EQ(run_js(view, "document.getElementById('here').click(); return true"), Json(true));
    ASSERT_EQ(run_js(view, "document.getElementById('file').click(); return true"), Json(true));
    // Gives the view time to decide every navigation and click before the checks.
    pump_for(500ms);

    // The view still shows the app's page, and window.ready still being true shows the document
    // was not replaced.
    EXPECT_STREQ(webkit_web_view_get_uri(view), "tallowen://localhost/");
    EXPECT_EQ(run_js(view, "return window.ready"), Json(true));  // still the same document
    // A frame that had loaded another origin could not be read from here.
    EXPECT_EQ(run_js(view, "return window.frame.contentWindow.location.href"), Json("about:blank"));
    // The own-origin frame never shows the test page's title, so it did not load.
    EXPECT_EQ(run_js(view, "return window.own_frame.contentDocument?.title === 'page host test'"), Json(false));
    // Only the two clicked web links reach the opener, in click order. The script navigation, the
    // frames and the file link never do.
    std::vector<std::string> expected = {"https://example.org/away", "http://127.0.0.1:65000/here"};
    EXPECT_EQ(opened_links, expected);
    close_page(host);
}

TEST_F(PageHostTest, LocalStorageOutlivesTheViewAndItsContext) {
    auto first = open_page(home / "web");
    ASSERT_EQ(run_js(first->view(), "localStorage.setItem('tallowen.link-draft', 'https://youtu.be/abc'); return true"),
              Json(true));
    // Gives the storage write time to finish before the view is torn down.
    pump_for(200ms);
    close_page(first);
    pump_for(200ms);

    // A new host on the same data folder must read back what the first one stored.
    auto second = open_page(home / "web");
    EXPECT_EQ(run_js(second->view(), "return localStorage.getItem('tallowen.link-draft')"), Json("https://youtu.be/abc"));
    close_page(second);
}

}  // namespace
}  // namespace tallowen
