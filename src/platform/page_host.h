#pragma once
// The page inside the window: a WebKit view that shows tallowen://localhost/
// and nothing else. The tallowen:// scheme serves only the page's asset
// table, the page with its Content-Security-Policy; the page's commands
// arrive through the script-message handler "tallowen" as JSON text, are
// read and answered off the main thread, and their answers go back as JSON
// text; back-end events reach the page as calls of
// window.__tallowen_event(name, payload).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/app.h"
#include "commands/commands.h"
#include "core/assets.h"
#include "core/json.h"
#include "platform/command_workers.h"
#include "platform/page_scheme.h"

namespace tallowen {

class PageHost final : public EventSink {
public:
    struct Options {
        // Website data (the page's local storage) lives here from run to run.
        std::filesystem::path data_folder;
        // Where the scheme's answers come from: the embedded page by default.
        std::function<std::optional<Asset>(std::string_view path)> assets = find_asset;
        // Answers one command with its JSON text; runs on a worker thread.
        std::function<CommandText(std::string_view name, const Json& args)> run_command;
        // Which worker lane a command runs on.
        std::function<RunsAs(std::string_view name)> runs_as;
        // Receives the links the view will not show itself, once opener_allows()
        // has passed them.
        std::function<void(const std::string& uri)> open_link;
        // Writes every command, answer and event to standard error.
        bool trace = false;
    };

    // Needs GTK initialised; call on the main thread.
    PageHost(Options options, CommandWorkers& workers);
    ~PageHost() override;
    PageHost(const PageHost&) = delete;
    PageHost& operator=(const PageHost&) = delete;

    [[nodiscard]] GtkWidget* widget() const;
    [[nodiscard]] WebKitWebView* view() const { return view_; }

    // Loads tallowen://localhost/.
    void load();

    // Any thread. Dropped when no page is there to receive it.
    void emit(std::string_view event, const Json& payload) override;

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    void hand_to_opener(const std::string& uri);

    Options options_;
    CommandWorkers& workers_;
    WebKitWebContext* context_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

// The product's commands: the one dispatcher, with the command table's lanes,
// and the host's own services beside it: "open_url" {url} (the opener) and
// "tray_shown" (whether a tray host shows the icon).
[[nodiscard]] std::function<CommandText(std::string_view, const Json&)> dispatch_for(App& app);
[[nodiscard]] RunsAs runs_as_in_table(std::string_view name);

}  // namespace tallowen
