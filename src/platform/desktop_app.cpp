#include "platform/desktop_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands/bridge_commands.h"
#include "commands/setup.h"
#include "core/config.h"
#include "core/opened.h"
#include "i18n/catalogs.h"
#include "platform/command_workers.h"
#include "platform/gobject_ptr.h"
#include "platform/gtk_desktop.h"
#include "platform/instance_lock.h"
#include "platform/main_thread.h"
#include "platform/main_window.h"
#include "platform/opener.h"
#include "platform/page_host.h"
#include "platform/secret_store.h"
#include "queue/stale_files.h"

namespace tallowen {
namespace {

// How long quitting waits for command bodies that are still writing.
constexpr auto QUIT_GRACE = std::chrono::seconds(3);

// Everything the running copy owns. It is never destroyed: the process ends
// with _exit() once what must be saved is saved, so no destructor runs while
// worker threads may still be busy.
struct Running {
    Running(std::filesystem::path f, std::unique_ptr<InstanceLock> l, bool t)
        : folder(std::move(f)), lock(std::move(l)), trace(t) {}

    std::filesystem::path folder;
    std::unique_ptr<InstanceLock> lock;
    bool trace = false;
    SecretServiceStore credentials;
    CommandWorkers workers;
    // Moves into the App once the window has made it.
    BridgeState bridge;
    std::unique_ptr<App> app;
    std::unique_ptr<PageHost> page;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<GtkDesktop> desktop;
    bool started = false;
    bool quitting = false;
};

Running* running = nullptr;

[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    ::_exit(status);
}

// Main thread. Work in flight gets a moment to finish its writes; jobs that
// are still running are picked up again at the next start.
[[noreturn]] void quit(int status) {
    if (running) {
        running->quitting = true;
        if (running->window) running->window->hide();
        (void)running->workers.drain(std::chrono::steady_clock::now() + QUIT_GRACE);
    }
    end_process(status);
}

gboolean on_terminate(gpointer) {
    quit(0);
}

void on_close_request() {
    if (running->desktop && running->desktop->tray_shown()) {
        running->window->hide();
        return;
    }
    // Without a tray host, a hidden window could never be brought back.
    std::fprintf(stderr, "tallowen: no tray host shows the icon, so closing the window quits\n");
    quit(0);
}

SetupHooks setup_hooks() {
    return {
        .load_queue = [] { load_queue(*running->app); },
        .start_scheduler = [] { start_scheduler(*running->app); },
        .connect_bridge = [] { connect_bridge(*running->app); },
    };
}

// The loopback bridge to the browser extension, on the standard ports unless
// TALLOWEN_BRIDGE_PORTS ("first-last") names others: tests never take the
// ports of a copy the user runs.
BridgeState start_bridge(bool trace) {
    BridgeServerOptions options;
    if (const char* ports = g_getenv("TALLOWEN_BRIDGE_PORTS")) {
        if (auto chosen = parse_bridge_ports(ports)) options.ports = *chosen;
    }
    BridgeState state{BridgeServer::start(options)};
    if (trace) {
        if (state.server) std::fprintf(stderr, "tallowen: trace: bridge on port %u\n", unsigned(state.server->port()));
        else std::fprintf(stderr, "tallowen: trace: no bridge\n");
    }
    return state;
}

void start(GtkApplication* application, std::vector<std::string> arguments) {
    running->page = std::make_unique<PageHost>(
        PageHost::Options{
            .data_folder = running->folder / "web",
            .assets = find_asset,
            .run_command = [](std::string_view name, const Json& args) { return dispatch_for(*running->app)(name, args); },
            .runs_as = runs_as_in_table,
            .open_link = [](const std::string& uri) { open_link_in_background(uri); },
            .trace = running->trace,
        },
        running->workers);
    // The page starts loading first, so that the web view's processes come
    // up while the window, the tray and the app are made; none of its
    // commands can arrive before this returns to the main loop.
    running->page->load();
    running->window = std::make_unique<MainWindow>(application, running->page->widget(), on_close_request);
    running->desktop = std::make_unique<GtkDesktop>(
        *running->window,
        Tray::Actions{
            .open = [] { running->window->show(); },
            .quit = [] { quit(0); },
            // The page words its note on closing the window by this.
            .shown = [](bool shown) { running->page->emit("tray-changed", Json{{"shown", shown}}); },
        },
        running->folder / "icons");
    running->app.reset(new App{.credentials = running->credentials, .desktop = *running->desktop, .events = *running->page, .opened = {}});
    running->app->bridge = std::move(running->bridge);

    // Setup reads the disk, so it runs on the call worker, first of all: no
    // call runs before it, and key calls and tasks wait for it.
    start_up(running->workers, *running->app, setup_hooks(), std::move(arguments), [](const std::string& error) {
        run_on_main([error] {
            std::fprintf(stderr, "tallowen: Failed to setup app: %s\n", error.c_str());
            end_process(1);
        });
    });
    g_application_hold(G_APPLICATION(application));
    running->window->show();
    running->started = true;
}

// A later start of the program handed its command line over.
void on_second_start(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
    auto files = opened_files_from_args(arguments);
    // Relative names are the second start's, from its own folder.
    for (auto& file : files) {
        if (file.is_relative() && !folder.empty()) file = folder / file;
        if (running->trace) std::fprintf(stderr, "tallowen: trace: handed over %s\n", file.c_str());
    }
    if (files.empty()) running->desktop->show_main_window();
    else add_opened_files(*running->app, files);
}

int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer) {
    int count = 0;
    gchar** raw = g_application_command_line_get_arguments(command_line, &count);
    std::vector<std::string> arguments(raw, raw + count);
    g_strfreev(raw);

    if (!g_application_command_line_get_is_remote(command_line)) {
        start(GTK_APPLICATION(application), std::move(arguments));
        return 0;
    }
    if (running && running->started && !running->quitting) {
        const gchar* folder = g_application_command_line_get_cwd(command_line);
        on_second_start(arguments, folder ? folder : "");
    }
    return 0;
}

// The desktop asked to bring the program up (a launcher, D-Bus activation).
void on_activate(GApplication*, gpointer) {
    if (running && running->started && !running->quitting) running->desktop->show_main_window();
}

// Without a display this start can still hand its files to a running copy;
// it cannot be the running copy itself.
int hand_over_without_display(int argc, char** argv) {
    GObjectPtr<GApplication> application{
        g_application_new(std::string(APP_IDENTIFIER).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)};
    GError* raw = nullptr;
    if (g_application_register(application.get(), nullptr, &raw) && g_application_get_is_remote(application.get()))
        return g_application_run(application.get(), argc, argv);
    GErrorPtr error(raw);
    std::fprintf(stderr, "tallowen: the window cannot be opened: no display%s%s\n", error ? ": " : "",
                 error ? error->message : "");
    return EXIT_NO_WINDOW;
}

std::string folder_error_text(const KeyedText& error) { return translate(current_language(), error.to_string()); }

}  // namespace

int run_desktop(int argc, char** argv) {
    // A closed pipe (a tray host gone, a child's stdin) is an error value,
    // never the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    g_unix_signal_add(SIGTERM, on_terminate, nullptr);
    g_unix_signal_add(SIGINT, on_terminate, nullptr);

    if (!gtk_init_check(nullptr, nullptr)) return hand_over_without_display(argc, argv);

    GObjectPtr<GtkApplication> application{
        gtk_application_new(std::string(APP_IDENTIFIER).c_str(), G_APPLICATION_HANDLES_COMMAND_LINE)};
    g_signal_connect(application.get(), "command-line", G_CALLBACK(on_command_line), nullptr);
    g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), nullptr);

    GError* raw = nullptr;
    if (!g_application_register(G_APPLICATION(application.get()), nullptr, &raw)) {
        GErrorPtr error(raw);
        std::fprintf(stderr, "tallowen: could not start: %s\n", error ? error->message : "registration failed");
        return 1;
    }
    if (!g_application_get_is_remote(G_APPLICATION(application.get()))) {
        // The first copy: take the per-user lock that also stands where no
        // session bus could tell us about another copy.
        auto folder = config_dir();
        if (!folder) {
            std::fprintf(stderr, "tallowen: %s\n", folder_error_text(folder.error()).c_str());
            return 1;
        }
        auto lock = InstanceLock::take(*folder / LOCK_FILE_NAME);
        if (!lock) {
            std::fprintf(stderr, "tallowen: %s\n", lock.error().c_str());
            return 1;
        }
        // Only the copy that holds the lock clears what killed writes left
        // behind; a start that hands its files over touches nothing.
        remove_stale_temporary_files();
        running = new Running(*folder, std::move(*lock), g_getenv("TALLOWEN_TRACE") != nullptr);
        // Only the copy that holds the lock serves the extension; its
        // server runs from before the window exists.
        running->bridge = start_bridge(running->trace);
    }
    int status = g_application_run(G_APPLICATION(application.get()), argc, argv);
    if (running) end_process(status);
    return status;
}

}  // namespace tallowen
