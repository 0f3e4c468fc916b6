// The baseline of the start-up benchmark: a bare GTK window with a WebKit
// view that loads a blank page, which posts one script message as soon as
// it runs. Prints "first message" on standard error when it arrives, then
// idles until it is terminated.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void on_message(WebKitUserContentManager*, JSCValue*, gpointer) {
    std::fprintf(stderr, "first message\n");
    std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ping", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "ping");
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 680);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);

    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><title>blank</title>"
                              "<script>webkit.messageHandlers.ping.postMessage('ready')</script>",
                              "about:blank");
    gtk_main();
    return 0;
}
