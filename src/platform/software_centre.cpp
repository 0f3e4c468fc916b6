#include "platform/software_centre.h"

#include <gio/gio.h>

#include "platform/gobject_ptr.h"

namespace tallowen {
namespace {

// The reply comes once the window shows, which takes a while on a first start.
constexpr int GNOME_SOFTWARE_TIMEOUT_MS = 30'000;

enum class Reached { opened, absent };

// GNOME Software's own --mode=installed does the same: its "set-mode"
// action, through the interface every GApplication offers on the bus.
std::expected<Reached, std::string> ask_gnome_software() {
    GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
    if (!bus) return Reached::absent;
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.gnome.Software", "/org/gnome/Software", "org.freedesktop.Application", "ActivateAction",
        g_variant_new_parsed("('set-mode', [<'installed'>], @a{sv} {})"), nullptr, G_DBUS_CALL_FLAGS_NONE,
        GNOME_SOFTWARE_TIMEOUT_MS, nullptr, &raw);
    if (reply) {
        g_variant_unref(reply);
        return Reached::opened;
    }
    GErrorPtr error(raw);
    if (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return Reached::absent;
    g_dbus_error_strip_remote_error(error.get());
    return std::unexpected(std::string(error->message));
}

// Discover hands a second start over to the one that runs.
std::expected<Reached, std::string> start_discover() {
    GCharPtr program(g_find_program_in_path("plasma-discover"));
    if (!program) return Reached::absent;
    char* argv[] = {program.get(), const_cast<char*>("--mode"), const_cast<char*>("Installed"), nullptr};
    GError* raw = nullptr;
    if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw))
        return Reached::opened;
    GErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "Discover could not be started"));
}

}  // namespace

std::expected<void, std::string> open_installed_apps() {
    for (auto open : {ask_gnome_software, start_discover}) {
        auto reached = open();
        if (!reached) return std::unexpected(reached.error());
        if (*reached == Reached::opened) return {};
    }
    return std::unexpected(std::string(NO_SOFTWARE_CENTRE));
}

}  // namespace tallowen
