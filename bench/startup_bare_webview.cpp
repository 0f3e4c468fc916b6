// The baselines of the start-up benchmark: a bare GTK window with a WebKit
// view. By default it loads a blank page that posts one script message as
// soon as it runs. With --page it loads Tallowen's own page from the
// program's asset table over tallowen://, served as the program serves it,
// and the page's first command is the message; nothing answers the page's
// commands here (each is refused), so the page runs on without a back end.
// Prints "first message" on standard error when the message arrives, then
// idles until it is terminated.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "platform/page_scheme.h"

namespace {

bool told = false;

void tell_first_message() {
    if (told) return;
    told = true;
    std::fprintf(stderr, "first message\n");
    std::fflush(stderr);
}

void on_message(WebKitUserContentManager*, JSCValue*, gpointer) { tell_first_message(); }

gboolean on_command(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply* reply, gpointer) {
    tell_first_message();
    webkit_script_message_reply_return_error_message(reply, "the bare window runs no commands");
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool real_page = argc > 1 && std::string_view(argv[1]) == "--page";

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (real_page) {
        tallowen::register_page_scheme(webkit_web_context_get_default(), tallowen::find_asset);
        g_signal_connect(content, "script-message-with-reply-received::tallowen", G_CALLBACK(on_command), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "tallowen", nullptr);
    } else {
        g_signal_connect(content, "script-message-received::ping", G_CALLBACK(on_message), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "ping");
    }
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 680);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    if (real_page)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), std::string(tallowen::PAGE_URI).c_str());
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                                  "<!doctype html><title>blank</title>"
                                  "<script>webkit.messageHandlers.ping.postMessage('ready')</script>",
                                  "about:blank");
    gtk_main();
    return 0;
}
