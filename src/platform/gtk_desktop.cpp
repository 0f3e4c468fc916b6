/*
 * Does what the core asks of the desktop with GTK. Window and tray work is posted to the main
 * thread without waiting, while install_tray runs there and waits for its result. The file, reveal
 * and software-centre requests go straight to the opener and software-centre functions on the
 * caller's thread. choose_folder blocks a worker while a native folder dialog runs on the main
 * thread, and a heap PendingPick carries the answer back through a promise. The tray's shown
 * callback is wrapped so that its state is also kept in an atomic flag that any thread can read.
 */
#include "platform/gtk_desktop.h"

#include <cstdio>
#include <future>

#include <gtk/gtk.h>

#include "platform/app_icon.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "platform/opener.h"
#include "platform/software_centre.h"

namespace tallowen {

GtkDesktop::GtkDesktop(MainWindow& window, Tray::Actions tray_actions, std::filesystem::path icon_folder)
    : window_(window), tray_actions_(std::move(tray_actions)), icon_folder_(std::move(icon_folder)) {}

GtkDesktop::~GtkDesktop() = default;

void GtkDesktop::show_main_window() {
    // Queued when called off the main thread, so the caller does not wait for the window to
    // appear.
    run_on_main([this] { window_.show(); });
}

void GtkDesktop::rebuild_tray_menu() {
    run_on_main([this] {
        // tray_ stays null until install_tray succeeds, so a rebuild before then, or without a
        // tray, does nothing.
        if (tray_) tray_->rebuild_menu();
    });
}

std::expected<void, std::string> GtkDesktop::install_tray() {
    // call_on_main waits, so a worker caller receives the tray's error or success.
    return call_on_main([this]() -> std::expected<void, std::string> {
        auto icon = write_app_icon(icon_folder_);
        if (!icon) {
            // Without an icon there is nothing to show in the tray; the
            // window then quits when it is closed.
            std::fprintf(stderr, "tallowen: NO TRAY ICON - the app has no default window icon\n");
            // Counts as success: tray_ stays null and tray_shown_ stays false.
            return {};
        }
        // The caller's own shown callback stays in tray_actions_, and the wrapper below calls it
        // after recording the state.
        Tray::Actions actions = tray_actions_;
        actions.shown = [this](bool shown) {
            tray_shown_ = shown;
            if (tray_actions_.shown) tray_actions_.shown(shown);
        };
        auto tray = Tray::install(std::move(actions), *icon);
        // Tray::install's error string is passed on unchanged.
        if (!tray) return std::unexpected(tray.error());
        tray_ = std::move(*tray);
        return {};
    });
}

// These three run on the calling thread, not the main one.
DesktopResult GtkDesktop::open_file(const std::filesystem::path& path) { return tallowen::open_file(path); }

DesktopResult GtkDesktop::reveal_file(const std::filesystem::path& path) { return tallowen::reveal_file(path); }

DesktopResult GtkDesktop::open_installed_apps() { return tallowen::open_installed_apps(); }

namespace {

// The picker's answer, given once, to the worker that waits for it.
struct PendingPick {
    std::promise<FolderPick> answer;
};

// Either an empty optional when the chooser holds no file (the same answer as a cancel), a
// not_local error naming the URI when the file has no local path, or the local path.
FolderPick picked(GtkFileChooser* chooser) {
    GObjectPtr<GFile> file{gtk_file_chooser_get_file(chooser)};
    if (!file) return std::optional<std::filesystem::path>();
    GCharPtr path(g_file_get_path(file.get()));
    if (!path) {
        GCharPtr uri(g_file_get_uri(file.get()));
        return std::unexpected(FolderPickError{FolderPickError::Kind::not_local,
                                               std::string(uri ? uri.get() : "") + " is not a local folder"});
    }
    return std::optional<std::filesystem::path>(path.get());
}

void on_pick_response(GtkNativeDialog* dialog, int response, gpointer data) {
    auto* pending = static_cast<PendingPick*>(data);
    // Any response other than accept, such as cancel or close, answers an empty optional, meaning
    // no folder was chosen.
    if (response == GTK_RESPONSE_ACCEPT) pending->answer.set_value(picked(GTK_FILE_CHOOSER(dialog)));
    else pending->answer.set_value(std::optional<std::filesystem::path>());
    // The emission holds its own reference until the handler returns.
    g_object_unref(dialog);
}

}  // namespace

FolderPick GtkDesktop::choose_folder(std::string_view title, const std::optional<std::filesystem::path>& start) {
    // Waiting here would block the loop that must show the dialog and deliver its response, so the
    // call is refused at once.
    if (on_main_thread())
        return std::unexpected(FolderPickError{FolderPickError::Kind::unavailable,
                                               "the folder picker cannot wait on the window's own thread"});
    // Owned by the signal connection below, whose destroy notify deletes it once the dialog goes
    // away.
    auto* pending = new PendingPick;
    auto answer = pending->answer.get_future();
    // title is copied into a std::string because the caller's view may be gone by the time the
    // main loop runs this.
    run_on_main([this, pending, title = std::string(title), start] {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            title.c_str(), window_.window(), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        if (start) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
        g_signal_connect_data(chooser, "response", G_CALLBACK(on_pick_response), pending,
                              [](gpointer data, GClosure*) { delete static_cast<PendingPick*>(data); },
                              GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
    // Blocks until on_pick_response sets the value.
    return answer.get();
}

// Atomic, because the wrapper writes it on the main thread while callers read it on any thread.
bool GtkDesktop::tray_shown() const { return tray_shown_; }

}  // namespace tallowen
