/*
 * Builds the tray icon's indicator and a two-item menu from a fixed table, binding each item to
 * one of the Actions callbacks by member pointer. install() makes the indicator from the icon
 * file's folder and stem, connects the host-connection signal to the Tray, builds the menu and
 * activates the icon. rebuild_menu() may run again to relabel the menu and title in the current
 * language. Connection signals reach the shown callback only when the state actually flips.
 */
#include "platform/tray.h"

#include <cstdio>

#include <libayatana-appindicator/app-indicator.h>

#include "i18n/catalogs.h"

namespace tallowen {
namespace {

struct MenuEntry {
    const char* id;
    const char* key;
    // A pointer to a member of Actions, so each entry is bound to the callback of the Tray its
    // menu is built for.
    std::function<void()> Tray::Actions::*action;
};

constexpr MenuEntry MENU[] = {
    {"open", "tray.open", &Tray::Actions::open},
    {"quit", "tray.quit", &Tray::Actions::quit},
};

void run_action(GtkMenuItem*, gpointer action) {
    const auto& run = *static_cast<const std::function<void()>*>(action);
    // An empty callback does nothing, so Actions may leave open or quit unset.
    if (run) run();
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::install(Actions actions, const std::filesystem::path& icon_file) {
    std::unique_ptr<Tray> tray(new Tray(std::move(actions)));
    std::string folder = icon_file.parent_path().string();
    // The indicator names the icon by its stem and finds it in the folder: /x/icons/tallowen.png
    // gives icon "tallowen" looked up in "/x/icons".
    std::string icon = icon_file.stem().string();
    tray->indicator_ = app_indicator_new_with_path(TRAY_ID, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   folder.c_str());
    if (!tray->indicator_) return std::unexpected(std::string("the tray icon could not be made"));
    // The Tray is the signal's data; the destructor disconnects by that same pointer before the
    // Tray goes away.
    g_signal_connect(tray->indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed),
                     tray.get());
    tray->rebuild_menu();
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    std::fprintf(stderr, "tallowen: tray icon installed\n");
    return tray;
}

Tray::~Tray() {
    if (!indicator_) return;
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
}

void Tray::rebuild_menu() {
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* open_item = nullptr;
    for (const MenuEntry& entry : MENU) {
        GtkWidget* item = gtk_menu_item_new_with_label(translate_key(entry.key).c_str());
        gtk_widget_set_name(item, entry.id);
        // The data is the address of the callback inside this Tray's actions_, so it stays valid
        // while the Tray lives.
        g_signal_connect(item, "activate", G_CALLBACK(run_action), &(actions_.*entry.action));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        if (std::string_view(entry.id) == "open") open_item = item;
    }
    gtk_widget_show_all(menu);
    // The indicator takes the menu and lets the old one go.
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_secondary_activate_target(indicator_, open_item);
    app_indicator_set_title(indicator_, translate_key("tray.tooltip").c_str());
}

void Tray::on_connection_changed(AppIndicator*, gboolean connected, gpointer self) {
    auto* tray = static_cast<Tray*>(self);
    // A signal repeating the current state is ignored; only a change reaches shown.
    if (tray->connected_ == bool(connected)) return;
    tray->connected_ = connected;
    if (tray->actions_.shown) tray->actions_.shown(tray->connected_);
}

}  // namespace tallowen
