/*
 * Wraps one application window that holds the page and survives every close request. The
 * constructor takes its own reference and routes delete-event to on_close_. show and hide only
 * change visibility, and the destructor disconnects, destroys and drops that reference.
 */
#include "platform/main_window.h"

#include "platform/app_icon.h"
#include "platform/gobject_ptr.h"

namespace tallowen {

MainWindow::MainWindow(GtkApplication* application, GtkWidget* page, std::function<void()> on_close)
    : window_(GTK_WINDOW(gtk_application_window_new(application))), on_close_(std::move(on_close)) {
    // Keeps window_ valid until the destructor's unref, whatever GTK does with its own reference.
    g_object_ref(window_);
    gtk_window_set_title(window_, WINDOW_TITLE);
    gtk_window_set_default_size(window_, WINDOW_WIDTH, WINDOW_HEIGHT);
    // The page's own size request is the window's smallest inner size.
    gtk_widget_set_size_request(page, WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    GObjectPtr<GdkPixbuf> icon{draw_app_icon(256)};
    // The default icon also covers windows that set none of their own, such as dialogs.
    gtk_window_set_default_icon(icon.get());
    gtk_window_set_icon(window_, icon.get());
    gtk_container_add(GTK_CONTAINER(window_), page);
    gtk_widget_show(page);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
}

MainWindow::~MainWindow() {
    // Disconnected first so no handler can call into this object while it is torn down.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void MainWindow::show() {
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<MainWindow*>(self);
    if (window->on_close_) window->on_close_();
    return TRUE;  // the window itself is never destroyed by a close
}

}  // namespace tallowen
