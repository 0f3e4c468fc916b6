/*
 * Opens links, files and file locations through GIO. opener_allows screens URIs, and both link
 * openers refuse anything it rejects before launching. open_file turns a path into a file URI for
 * the default application. reveal_file asks a file manager over the session bus and falls back to
 * opening the parent folder.
 */
#include "platform/opener.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

#include <gio/gio.h>

#include "core/text.h"
#include "platform/gobject_ptr.h"

namespace tallowen {
namespace {

constexpr std::array<std::string_view, 4> LINK_SCHEMES = {"mailto", "tel", "http", "https"};

// Launches synchronously; on failure the GError's message is returned and the error is freed by
// GErrorPtr.
std::expected<void, std::string> launch_default(const std::string& uri) {
    GError* raw = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return {};
    GErrorPtr error(raw);
    return std::unexpected(std::string(error ? error->message : "the link could not be opened"));
}

std::expected<std::string, std::string> file_uri(const std::filesystem::path& path) {
    GError* raw = nullptr;
    // Made absolute first because g_filename_to_uri accepts only absolute names.
    GCharPtr uri(g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &raw));
    GErrorPtr error(raw);
    if (!uri) return std::unexpected(std::string(error ? error->message : "not a file name"));
    return std::string(uri.get());
}

}  // namespace

namespace {

// nullopt when allowed; otherwise the refusal text shared by open_link and
// open_link_in_background.
std::optional<std::string> open_link_refusal(std::string_view uri) {
    if (opener_allows(uri)) return std::nullopt;
    return "Not allowed to open " + std::string(uri) + ": only mailto, tel, http and https links open";
}

}  // namespace

bool opener_allows(std::string_view uri) {
    // No blanks or control characters, which GLib's parser lets through.
    if (std::ranges::any_of(uri, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    std::string text(uri);
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    GCharPtr scheme(g_uri_parse_scheme(text.c_str()));
    if (!scheme) return false;
    std::string lower = ascii_lower(scheme.get());
    for (std::string_view allowed : LINK_SCHEMES)
        if (lower == allowed) return true;
    return false;
}

std::expected<void, std::string> open_link(std::string_view uri) {
    if (auto refused = open_link_refusal(uri)) return std::unexpected(*refused);
    return launch_default(std::string(uri));
}

void open_link_in_background(std::string_view uri) {
    if (auto refused = open_link_refusal(uri)) {
        std::fprintf(stderr, "tallowen: link not opened: %s\n", refused->c_str());
        return;
    }
    // No cancellable and no user data; the callback only reports a failure.
    g_app_info_launch_default_for_uri_async(
        std::string(uri).c_str(), nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
            GError* raw = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &raw)) {
                GErrorPtr error(raw);
                std::fprintf(stderr, "tallowen: link not opened: %s\n", error ? error->message : "unknown error");
            }
        },
        nullptr);
}

std::expected<void, std::string> open_file(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());
    return launch_default(*uri);
}

std::expected<void, std::string> reveal_file(const std::filesystem::path& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(uri.error());

    // Without a session bus the call yields null and the folder fallback runs.
    if (GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)}) {
        // NULL-terminated for the "^as" array; the second argument is an empty startup id.
        const char* items[] = {uri->c_str(), nullptr};
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
            return {};
        }
    }
    // No file manager answers on the bus: open the folder instead.
    auto folder = file_uri(std::filesystem::absolute(path).parent_path());
    if (!folder) return std::unexpected(folder.error());
    return launch_default(*folder);
}

}  // namespace tallowen
