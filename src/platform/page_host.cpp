#include "platform/page_host.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "core/files.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
#include "platform/opener.h"

namespace tallowen {
namespace {

// JSON that is also a JavaScript expression made of ASCII only.
std::string script_literal(const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); }

// A message waiting for its answer: the reply, and the page's script context
// in which the answer's value is made. Released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string name;  // once the message is read

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

// Main thread. The answer goes to the page as its JSON text, which the page
// parses itself: a value made here would reach it with the members of its
// objects in another order.
void answer(PendingReply& pending, const CommandText& result, bool trace) {
    if (result) {
        GObjectPtr<JSCValue> value{jsc_value_new_string(pending.context, result->c_str())};
        webkit_script_message_reply_return_value(pending.reply, value.get());
        if (trace)
            std::fprintf(stderr, "tallowen: trace: answered %s (%zu bytes)\n", pending.name.c_str(), result->size());
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, result.error().c_str());
        if (trace) std::fprintf(stderr, "tallowen: trace: refused %s: %s\n", pending.name.c_str(), result.error().c_str());
    }
}

void refuse(WebKitScriptMessageReply* reply, const char* why) {
    webkit_script_message_reply_return_error_message(reply, why);
}

constexpr const char* NOT_A_COMMAND = "A command is posted as a JSON string {\"cmd\", \"args\"}";

struct CommandMessage {
    std::string name;
    Json args;
};

[[nodiscard]] std::optional<CommandMessage> read_message(const char* text) {
    auto message = read_json(text);
    if (!message || !message->is_object() || !message->contains("cmd") || !(*message)["cmd"].is_string())
        return std::nullopt;
    Json args = message->contains("args") ? std::move((*message)["args"]) : Json::object();
    return CommandMessage{(*message)["cmd"].get<std::string>(), std::move(args)};
}

}  // namespace

PageHost::PageHost(Options options, CommandWorkers& workers) : options_(std::move(options)), workers_(workers) {
    std::string data = (options_.data_folder / "data").string();
    std::string cache = (options_.data_folder / "cache").string();
    // WebKit creates what is missing, with the process's umask; the folder
    // above it stays private.
    (void)create_folders(options_.data_folder, 0700);
    GObjectPtr<WebKitWebsiteDataManager> manager{webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr)};
    context_ = webkit_web_context_new_with_website_data_manager(manager.get());

    register_page_scheme(context_, options_.assets);

    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-with-reply-received::tallowen", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, "tallowen", nullptr);

    GObjectPtr<WebKitSettings> settings{webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, nullptr)};
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, "settings", settings.get(), nullptr));
    g_object_ref_sink(view_);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    if (options_.trace) g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
}

PageHost::~PageHost() {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(content_, this);
    webkit_user_content_manager_unregister_script_message_handler(content_, "tallowen");
    if (GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view_)))
        gtk_container_remove(GTK_CONTAINER(parent), GTK_WIDGET(view_));
    g_object_unref(view_);
    g_object_unref(content_);
    g_object_unref(context_);
}

GtkWidget* PageHost::widget() const { return GTK_WIDGET(view_); }

void PageHost::load() { webkit_web_view_load_uri(view_, std::string(PAGE_URI).c_str()); }

void PageHost::emit(std::string_view event, const Json& payload) {
    if (options_.trace) std::fprintf(stderr, "tallowen: trace: event %.*s\n", int(event.size()), event.data());
    std::string script = "typeof window.__tallowen_event === 'function' && window.__tallowen_event(" +
                         script_literal(Json(std::string(event))) + ", " + script_literal(payload) + ");";
    auto* view = WEBKIT_WEB_VIEW(g_object_ref(view_));
    run_on_main([view, script = std::move(script)] {
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        g_object_unref(view);
    });
}

gboolean PageHost::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                              gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    // Only our own page may run commands; it admits no frames.
    const char* uri = webkit_web_view_get_uri(self->view_);
    if (!uri || !is_page_uri(uri)) {
        refuse(reply, "Commands are taken only from Tallowen's own page");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        refuse(reply, NOT_A_COMMAND);
        return TRUE;
    }
    // A message may hold a whole caption file: it is read off the window's
    // thread, in arrival order, and then handed to its command's lane.
    auto text = std::make_shared<GCharPtr>(jsc_value_to_string(value));
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    self->workers_.read_message([workers = &self->workers_, run = self->options_.run_command,
                                 runs_as = self->options_.runs_as, trace = self->options_.trace,
                                 text = std::move(text), pending = std::move(pending)]() mutable {
        auto message = read_message(text->get());
        text.reset();
        if (!message) {
            run_on_main([pending = std::move(pending)] { refuse(pending->reply, NOT_A_COMMAND); });
            return;
        }
        if (trace) std::fprintf(stderr, "tallowen: trace: command %s\n", message->name.c_str());
        pending->name = message->name;
        RunsAs lane = runs_as(message->name);
        workers->submit(lane, [run = std::move(run), message = std::move(*message), pending = std::move(pending),
                               trace]() mutable {
            CommandText outcome = run(message.name, message.args);
            // The answer, and the last reference to the reply, go back to
            // the main thread together.
            run_on_main([pending = std::move(pending), outcome = std::move(outcome), trace] {
                answer(*pending, outcome, trace);
            });
        });
    });
    return TRUE;
}

// With the trace on, the end of the page's start-up is told too: when the
// promise the page's entry module exports as `started` settles.
void PageHost::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    constexpr const char* AWAIT_STARTED = "const { started } = await import('/js/page.js'); await started; return true;";
    webkit_web_view_call_async_javascript_function(
        view, AWAIT_STARTED, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* raw = nullptr;
            GObjectPtr<JSCValue> value{
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw)};
            GErrorPtr error(raw);
            if (error) std::fprintf(stderr, "tallowen: trace: page start not known: %s\n", error->message);
            else std::fprintf(stderr, "tallowen: trace: page started\n");
        },
        nullptr);
}

gboolean PageHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer data) {
    auto* self = static_cast<PageHost*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Nothing but our page is shown, in any frame. A link the user follows,
    // or a new window the page asks for, goes to the system opener instead.
    webkit_policy_decision_ignore(decision);
    bool followed = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (followed) self->hand_to_opener(target);
    else if (self->options_.trace)
        std::fprintf(stderr, "tallowen: trace: navigation refused: %s\n", target.c_str());
    return TRUE;
}

void PageHost::hand_to_opener(const std::string& uri) {
    if (!opener_allows(uri)) {
        if (options_.trace) std::fprintf(stderr, "tallowen: trace: link refused: %s\n", uri.c_str());
        return;
    }
    if (options_.open_link) options_.open_link(uri);
}

std::function<CommandText(std::string_view, const Json&)> dispatch_for(App& app) {
    return [&app](std::string_view name, const Json& args) -> CommandText {
        // The opener and the tray are services of the host, beside the
        // command table.
        if (name == "tray_shown" && !find_command(name)) return dump_compact(OrderedJson(app.desktop.tray_shown()));
        if (name == "open_url" && !find_command(name)) {
            const Json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
            if (!url || !url->is_string())
                return std::unexpected(std::string("invalid args `url` for command `open_url`: expected a string"));
            if (auto opened = open_link(url->get<std::string>()); !opened) return std::unexpected(opened.error());
            return dump_compact(OrderedJson(nullptr));
        }
        CommandContext context{app};
        return dispatch_text(name, args, context);
    };
}

RunsAs runs_as_in_table(std::string_view name) {
    const Command* command = find_command(name);
    return command ? command->runs_as : RunsAs::call;
}

}  // namespace tallowen
