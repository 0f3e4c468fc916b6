#pragma once
// The application handle: the services and shared states that command bodies,
// setup and background work reach. The window host and the test host each
// build one; nothing in here needs a display.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "captions/bridge_server.h"
#include "core/credential_store.h"
#include "core/json.h"
#include "core/opened.h"
#include "core/twin_install.h"
#include "distill/provider_http.h"
#include "distill/ollama_pull.h"
#include "notes/vault_grant.h"
#include "queue/queue.h"

namespace tallowen {

// Done, or the desktop's own message saying why not, passed on as it is.
using DesktopResult = std::expected<void, std::string>;

// Why the folder picker gave no folder.
struct FolderPickError {
    enum class Kind {
        unavailable,  // no picker on this desktop
        closed,       // the picker went away without answering
        not_local,    // the answer is a location that is no local folder
    };
    Kind kind;
    std::string message;  // the desktop's own text
};

// The picked folder, nothing when the user dismissed the picker, or its error.
using FolderPick = std::expected<std::optional<std::filesystem::path>, FolderPickError>;

// The text a headless desktop answers every request with.
inline constexpr std::string_view DESKTOP_UNAVAILABLE = "not available without a desktop session";

// What the core asks of the desktop around it. Without a window (tests, a
// headless run) every request is simply not carried out.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Shows, un-minimises and focuses the main window.
    virtual void show_main_window() {}
    // Gives the tray a menu and tooltip in the current language.
    virtual void rebuild_tray_menu() {}
    // Puts the icon and its menu in the tray; the error ends start-up.
    [[nodiscard]] virtual std::expected<void, std::string> install_tray() { return {}; }
    // Whether a tray host shows the icon now. Without one, closing the
    // window ends the program, since nothing could bring the window back.
    [[nodiscard]] virtual bool tray_shown() const { return false; }
    // Opens a file with the application the system associates with it. Not
    // bound by the page's link rules: the core only hands over its own notes.
    [[nodiscard]] virtual DesktopResult open_file(const std::filesystem::path&) {
        return std::unexpected(std::string(DESKTOP_UNAVAILABLE));
    }
    // Shows the file selected in its folder.
    [[nodiscard]] virtual DesktopResult reveal_file(const std::filesystem::path&) {
        return std::unexpected(std::string(DESKTOP_UNAVAILABLE));
    }
    // Opens the desktop's software centre on its list of installed apps;
    // fails with a plain text when the system has none.
    [[nodiscard]] virtual DesktopResult open_installed_apps() {
        return std::unexpected(std::string(DESKTOP_UNAVAILABLE));
    }
    // Asks the user for a folder; blocks the calling thread (never the
    // window's) until the picker answers once.
    [[nodiscard]] virtual FolderPick choose_folder(std::string_view /*title*/, const std::optional<std::filesystem::path>& /*start*/) {
        return std::unexpected(FolderPickError{FolderPickError::Kind::unavailable, std::string(DESKTOP_UNAVAILABLE)});
    }
};

// Events from the back end to the page.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const Json& payload) = 0;
};

struct App {
    CredentialStore& credentials;
    Desktop& desktop;
    EventSink& events;
    Opened opened;
    VaultGrant vault_grant{};
    // Replaced by the one loaded from queue.json at start-up.
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    // Where the AI providers are reached: their own addresses, or in tests
    // loopback fakes. Read when the scheduler starts, by each model list and by
    // each Ollama model download.
    ProviderOptions providers{};
    // The current or last Ollama model download; none at start.
    std::shared_ptr<Pulls> pulls = std::make_shared<Pulls>();
    // Started by the host before setup, and only in the copy that runs.
    BridgeState bridge{};
    // Where twin_install looks for the other kind of copy (tests: a folder
    // of their own).
    TwinProbeView twin_probe = TwinProbeView::of_this_process();
};

}  // namespace tallowen
