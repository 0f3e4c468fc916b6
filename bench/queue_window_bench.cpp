// The page's wait for the whole queue in the window: from the page's
// invoke("queue_snapshot") to its resolved promise, through the product's
// web view, page host, command workers and dispatcher, with the page's own
// invoke.js, in a window on a display of its own (tests/support/with-display).
// Beside it, timed in the same runs, the page's JSON.parse of the answer's
// text: the least any transport of that text costs the page.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory_credential_store.h"
#include "platform/page_host.h"
#include "queue_rows.h"
#include "support/fixtures.h"
#include "support/web_page.h"
#include "yardstick.h"

namespace tallowen {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view BENCH_INDEX = R"(<!doctype html>
<meta charset="utf-8">
<title>queue wait</title>
<script type="module" src="bench.js"></script>
)";

constexpr std::string_view BENCH_SCRIPT = R"(
import { invoke } from "./js/invoke.js";
window.invoke = invoke;
window.ready = true;
)";

std::optional<Asset> bench_assets(std::string_view path) {
    if (path == "/" || path == "/index.html") return Asset{"text/html; charset=utf-8", BENCH_INDEX};
    if (path == "/bench.js") return Asset{"text/javascript; charset=utf-8", BENCH_SCRIPT};
    return find_asset(path);
}

// One run: the wait for the answer, then the parse of its text, or the other
// way round (the text of the run before), so that neither always goes first.
constexpr std::string_view TIMED_RUN = R"(
    const wait = async () => {
        const started = performance.now();
        const rows = await window.invoke("queue_snapshot");
        const waited = performance.now() - started;
        window.answer_text = JSON.stringify(rows);
        return [waited, rows.length];
    };
    const parse = () => {
        const started = performance.now();
        const rows = JSON.parse(window.answer_text);
        return [performance.now() - started, rows.length];
    };
    if (parse_first && window.answer_text) {
        const parsed = parse();
        const waited = await wait();
        return [waited[0], parsed[0], waited[1]];
    }
    const waited = await wait();
    const parsed = parse();
    return [waited[0], parsed[0], waited[1]];
)";

// The poll of an idle queue: asked with the revision the page holds, the
// answer is "unchanged".
constexpr std::string_view TIMED_POLL = R"(
    window.revision ??= await window.invoke("queue_snapshot", { revision: 0 });
    const started = performance.now();
    const answer = await window.invoke("queue_snapshot", { revision: window.revision });
    return [performance.now() - started, answer];
)";

void queue_snapshot_in_the_window(benchmark::State& state) {
    const auto count = state.range(0);
    testing::TempDir home;
    testing::ScopedEnv home_env{"TALLOWEN_HOME", home.path().string()};
    MemoryCredentialStore keys;
    testing::RecordingDesktop desktop;
    App app{.credentials = keys, .desktop = desktop, .events = desktop, .opened = {}};
    app.queue = std::make_shared<Queue>(bench::done_rows(count));
    CommandWorkers workers{2};
    workers.open_gate();
    auto page = std::make_unique<PageHost>(
        PageHost::Options{
            .data_folder = home / "web",
            .assets = bench_assets,
            .run_command = dispatch_for(app),
            .runs_as = runs_as_in_table,
            .open_link = [](const std::string&) {},
        },
        workers);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 680);
    gtk_container_add(GTK_CONTAINER(window), page->widget());
    gtk_widget_show_all(window);
    page->load();
    if (!testing::pump_until([&] { return testing::run_js(page->view(), "return window.ready === true") == Json(true); },
                             60s)) {
        state.SkipWithError("the page did not start");
    }

    std::vector<double> waits, parses, polls;
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run) {
            const Json timed = testing::run_js(page->view(), "const parse_first = " + std::string(run % 2 ? "true" : "false") +
                                                                 ";\n" + std::string(TIMED_RUN),
                                               300s);
            if (!timed.is_array() || timed.at(2) != Json(count)) {
                state.SkipWithError(("no whole answer: " + timed.dump()).c_str());
                break;
            }
            waits.push_back(timed.at(0).get<double>());
            parses.push_back(timed.at(1).get<double>());
            const Json poll = testing::run_js(page->view(), std::string(TIMED_POLL), 300s);
            if (!poll.is_array() || poll.at(1) != Json("unchanged")) {
                state.SkipWithError(("no short answer: " + poll.dump()).c_str());
                break;
            }
            polls.push_back(poll.at(0).get<double>());
        }
    }
    const bench::Paired paired{bench::median(waits), bench::median(parses)};
    state.counters["ms"] = paired.subject_ms;
    state.counters["parse_ms"] = paired.yardstick_ms;
    bench::table_row("page's wait for queue_snapshot, " + std::to_string(count) + " rows (window)",
                     bench::format("%.1f ms", paired.subject_ms),
                     "JSON.parse of its text in the page: " + bench::format("%.1f ms", paired.yardstick_ms),
                     count <= 10'000 ? "<= 100 ms" : "none (100 ms at 10k rows)",
                     count <= 10'000 ? (paired.subject_ms <= 100 ? "met" : "MISSED") : "-");

    const double poll_ms = bench::median(polls);
    state.counters["unchanged_poll_ms"] = poll_ms;
    std::printf("page's wait for an unchanged poll, %lld rows: median %.2f ms (min %.2f, max %.2f)\n",
                static_cast<long long>(count), poll_ms, *std::ranges::min_element(polls),
                *std::ranges::max_element(polls));
    bench::table_row("page's wait for an unchanged queue's poll, " + std::to_string(count) + " rows (window)",
                     bench::format("%.2f ms", poll_ms),
                     "the whole list's wait: " + bench::format("%.1f ms", paired.subject_ms), "<= 10 ms",
                     poll_ms <= 10);

    page.reset();
    gtk_widget_destroy(window);
}

BENCHMARK(queue_snapshot_in_the_window)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tallowen

// The window needs a display of its own: the benchmark starts itself again
// inside tests/support/with-display.
int main(int argc, char** argv) {
    if (!::getenv("TALLOWEN_BENCH_DISPLAY")) {
        ::setenv("TALLOWEN_BENCH_DISPLAY", "1", 1);
        const std::string wrapper = TALLOWEN_SOURCE_DIR "/tests/support/with-display";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<char*> args{const_cast<char*>(wrapper.c_str()), const_cast<char*>(self.c_str())};
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(wrapper.c_str(), args.data());
        std::perror("queue_window_bench: with-display");
        return 1;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "queue_window_bench: no display\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
