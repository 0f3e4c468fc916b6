// The product's page in the product's web view, in a window on a display of
// its own (tests/support/with-display), over a queue with a done, a waiting
// and a failed row: rows stay put while the page polls, so what the user
// reads, focuses or clicks in them does not vanish under the pointer.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>

#include "core/memory_credential_store.h"
#include "platform/page_host.h"
#include "queue/queue_item.h"
#include "support/fixtures.h"
#include "support/web_page.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;
using testing::pump_for;
using testing::pump_until;
using testing::run_js;

[[nodiscard]] Millis now_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A captions row of a video whose fetch failed for want of a network.
QueueItem video_row(std::string id, std::string title, Status status, Millis created) {
    QueueItem row = new_queue_item(id, "https://www.youtube.com/watch?v=" + id.substr(0, 11), std::nullopt,
                                   std::nullopt, created);
    row.mode = Mode::captions;
    row.status = status;
    row.title = std::move(title);
    row.last_error = KeyedText("err.transport").to_string();
    return row;
}

class QueueView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (with-display)";
        // A user past the first start who chose a vault and skipped the tour.
        testing::write_file(home / "config.json", dump_pretty(Json{{"first_run", "2026-01-01T00:00:00Z"},
                                                                   {"vault_dir", vault.path().string()},
                                                                   {"tour_seen", true}}));
        const Millis now = now_millis();
        // Its note has been deleted since: "Show in folder" fails.
        ASSERT_TRUE(app.queue->append(caption_file_row("d0d0d0d0d0d0d0d0", "talk.srt", "A filed talk",
                                                       (vault / "A filed talk.md").string(), now - 30'000)));
        QueueItem waiting = video_row("a1a1a1a1a1a1a1a1", "A waiting video", Status::waiting, now - 20'000);
        waiting.attempts = 1;
        waiting.next_attempt_at = now + 50'000;
        ASSERT_TRUE(app.queue->append(waiting));
        QueueItem failed = video_row("f0f0f0f0f0f0f0f0", "A failed video", Status::failed, now - 10'000);
        failed.attempts = 5;
        failed.finished_at = now - 5'000;
        ASSERT_TRUE(app.queue->append(failed));
        workers.open_gate();
    }

    void TearDown() override {
        page.reset();
        if (window) gtk_widget_destroy(window);
    }

    // The page in a window of the window's size, once its start-up is done.
    void open_page() {
        page = std::make_unique<PageHost>(
            PageHost::Options{
                .data_folder = home / "web",
                .run_command = dispatch_for(app),
                .runs_as = runs_as_in_table,
                .open_link = [](const std::string&) {},
            },
            workers);
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 680);
        gtk_container_add(GTK_CONTAINER(window), page->widget());
        gtk_widget_show_all(window);
        page->load();
        ASSERT_TRUE(pump_until([&] { return js("return document.querySelectorAll('#captions-queue > li').length") == Json(2); },
                               20s));
    }

    Json js(const std::string& body) { return run_js(page->view(), body); }

    testing::TempDir home;
    testing::ScopedEnv home_env{"TALLOWEN_HOME", home.path().string()};
    testing::TempDir vault;
    MemoryCredentialStore keys;
    testing::RecordingDesktop desktop;
    App app{.credentials = keys, .desktop = desktop, .events = desktop, .opened = {}};
    CommandWorkers workers{2};
    std::unique_ptr<PageHost> page;
    GtkWidget* window = nullptr;
};

TEST_F(QueueView, RowsKeepTheirMessagesAndFocusWhileThePagePollsAndTheCountdownRuns) {
    open_page();
    // History lists all three rows, each with its buttons.
    ASSERT_EQ(js(R"(document.querySelector(".tab[data-tab='history']").click(); return true)"), Json(true));
    ASSERT_TRUE(pump_until([&] { return js("return document.querySelectorAll('#history > li').length") == Json(3); }));
    ASSERT_EQ(js(R"(
        const rows = [...document.querySelectorAll('#history > li')];
        const row = (title) => rows.find((item) => item.querySelector('.item-title').textContent === title);
        window.done_row = row('A filed talk');
        window.waiting_row = row('A waiting video');
        window.failed_row = row('A failed video');
        // Texts as read: without the marks that isolate the values in them.
        const read = (element) => element.textContent.replace(/[\u2066-\u2069]/g, '');
        window.message = () => read(window.done_row.querySelector('.item-status').nextElementSibling);
        window.countdown = () => read(window.waiting_row.querySelector('.item-status'));
        window.done_row.querySelector('button.show-folder').click();
        return rows.length)"),
              Json(3));
    ASSERT_TRUE(pump_until([&] { return js("return window.message()") != Json(""); }));
    const Json message = js("return window.message()");
    EXPECT_NE(message.get<std::string>().find("A filed talk.md"), std::string::npos) << message;

    // The user tabs to the failed row's Retry and reads on.
    ASSERT_EQ(js(R"(
        window.retry = window.failed_row.querySelector('button.retry');
        window.retry.focus();
        window.first_countdown = window.countdown();
        return document.activeElement === window.retry)"),
              Json(true));
    pump_for(3500ms);

    EXPECT_EQ(js("return window.message()"), message);
    EXPECT_EQ(js("return document.activeElement === window.retry"), Json(true));
    EXPECT_EQ(js("return [window.done_row, window.waiting_row, window.failed_row].every((row) => row.isConnected)"),
              Json(true));
    // The countdown moved on in the row as it stands.
    const Json countdown = js("return window.countdown()");
    EXPECT_NE(countdown, js("return window.first_countdown"));
    EXPECT_TRUE(countdown.get<std::string>().starts_with("retrying in ")) << countdown;
    EXPECT_NE(countdown.get<std::string>().find(", attempt 1 of 5: "), std::string::npos) << countdown;

    // A change in the queue draws the new row; the rows that did not change
    // stay as they are, the focus on that row's Retry.
    ASSERT_TRUE(app.queue->append(caption_file_row("e0e0e0e0e0e0e0e0", "new.srt", "A newer talk",
                                                   (vault / "A newer talk.md").string(), now_millis())));
    ASSERT_TRUE(pump_until([&] { return js("return document.querySelectorAll('#history > li').length") == Json(4); }));
    EXPECT_EQ(js(R"(
        const focused = document.activeElement;
        return [focused === window.retry, window.failed_row.isConnected,
                focused.closest('li').querySelector('.item-title').textContent])"),
              (Json{true, true, "A failed video"}));
}

}  // namespace
}  // namespace tallowen
