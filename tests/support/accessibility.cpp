/*
 * Reads a program's accessibility tree over the AT-SPI bus so tests can inspect its interface.
 * accessible_tree reaches the accessibility bus through the session bus and lists the applications
 * under the registry root. It keeps those whose bus connection belongs to the given pid and walks
 * each one depth-first with read_node. The result is a flat, pre-order list of Accessible records,
 * each holding its depth and its parent's index. describe turns that list into indented text
 * showing the visible nodes that carry a name or text.
 */
#include "support/accessibility.h"

#include <gio/gio.h>

#include <memory>
#include <sstream>
#include <string_view>

// Read with plain D-Bus calls, each with a time limit: the bus's own client
// library handles the program's events inside its calls and can wait on
// itself when nothing runs a main loop, as nothing in a test does.

namespace tallowen::testing {
namespace {

// Each call waits at most ten seconds, so a program that stops answering fails one call instead of
// stalling the test.
constexpr int CALL_TIMEOUT_MS = 10'000;
// Passed to GetExtents to ask for a box in screen coordinates.
constexpr guint32 COORDINATES_OF_THE_SCREEN = 0;
// Bits of an object's state set.
constexpr int STATE_ENABLED = 8;
// The state set arrives as an array of 32-bit words; state n is bit n % 32 of word n / 32.
constexpr int STATE_FOCUSED = 12;
constexpr int STATE_SELECTED = 23;
constexpr int STATE_SHOWING = 25;

// The bus's role names, by role number.
constexpr std::string_view ROLE_NAMES[] = {
    "invalid", "accelerator label", "alert", "animation", "arrow", "calendar", "canvas", "check box",
    "check menu item", "color chooser", "column header", "combo box", "date editor", "desktop icon",
    "desktop frame", "dial", "dialog", "directory pane", "drawing area", "file chooser", "filler",
    "focus traversable", "font chooser", "frame", "glass pane", "html container", "icon", "image",
    "internal frame", "label", "layered pane", "list", "list item", "menu", "menu bar", "menu item",
    "option pane", "page tab", "page tab list", "panel", "password text", "popup menu", "progress bar",
    "push button", "radio button", "radio menu item", "root pane", "row header", "scroll bar", "scroll pane",
    "separator", "slider", "spin button", "split pane", "status bar", "table", "table cell",
    "table column header", "table row header", "tearoff menu item", "terminal", "text", "toggle button",
    "tool bar", "tool tip", "tree", "tree table", "unknown", "viewport", "window", "extended", "header",
    "footer", "paragraph", "ruler", "application", "autocomplete", "editbar", "embedded", "entry", "chart",
    "caption", "document frame", "heading", "page", "section", "redundant object", "form", "link",
    "input method window", "table row", "tree item", "document spreadsheet", "document presentation",
    "document text", "document web", "document email", "comment", "list box", "grouping", "image map",
    "notification", "info bar", "level bar", "title bar", "block quote", "audio", "video", "definition",
    "article", "landmark", "log", "marquee", "math", "rating", "timer", "static", "math fraction",
    "math root", "subscript", "superscript", "description list", "description term", "description value",
    "footnote", "content deletion", "content insertion", "mark", "suggestion", "push button menu",
};

// Owns one reference to a GVariant reply and drops it when it goes out of scope.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};

// An object on the bus: the connection that serves it and its path.
struct Reference {
    std::string bus;
    std::string path;
};

// The accessibility bus, found through the session bus; kept for the
// life of the test.
GDBusConnection* accessibility_bus() {
    // The first successful connection is kept in this static and reused by every later call. A
    // failure at any step leaves it empty, so the next call tries again.
    static std::unique_ptr<GDBusConnection, ObjectUnref> bus;
    if (bus) return bus.get();
    std::unique_ptr<GDBusConnection, ObjectUnref> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session) return nullptr;
    Variant reply(g_dbus_connection_call_sync(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                              "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                              CALL_TIMEOUT_MS, nullptr, nullptr));
    if (!reply) return nullptr;
    const gchar* address = nullptr;
    // The address is borrowed from the reply, which stays alive until the connection is made.
    g_variant_get(reply.get(), "(&s)", &address);
    bus.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    return bus.get();
}

// The reply, or none when the object went away or lacks the interface.
Variant call(GDBusConnection* bus, const Reference& object, const char* interface, const char* method,
             GVariant* arguments, const char* reply_type) {
    // Errors are discarded, so any failure, including a reply of another type than reply_type,
    // gives an empty Variant. NO_AUTO_START keeps the call from starting a service that is not
    // running.
    return Variant(g_dbus_connection_call_sync(bus, object.bus.c_str(), object.path.c_str(), interface, method,
                                               arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               CALL_TIMEOUT_MS, nullptr, nullptr));
}

std::string string_reply(const Variant& reply) {
    // A failed call reads as empty text.
    if (!reply) return "";
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return text ? text : "";
}

// A child that is gone is named by the null path.
void add_child(std::vector<Reference>& children, const gchar* bus, const gchar* path) {
    // Children that are gone, named by a path ending in /null, are dropped.
    if (!std::string_view(path).ends_with("/null")) children.push_back({bus, path});
}

std::vector<Reference> children_of(GDBusConnection* bus, const Reference& object) {
    std::vector<Reference> children;
    if (Variant reply = call(bus, object, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))")) {
        GVariantIter* list = nullptr;
        g_variant_get(reply.get(), "(a(so))", &list);
        const gchar* name = nullptr;
        const gchar* path = nullptr;
        while (g_variant_iter_loop(list, "(&s&o)", &name, &path)) add_child(children, name, path);
        g_variant_iter_free(list);
    }
    // GetChildren is preferred. Only when it fails or lists nothing are children fetched one by
    // one by index.
    if (!children.empty()) return children;
    // The page is another process's, plugged into the window: its root
    // is a child by index only.
    Variant count = call(bus, object, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.a11y.atspi.Accessible", "ChildCount"), "(v)");
    if (!count) return children;
    GVariant* value = nullptr;
    g_variant_get(count.get(), "(v)", &value);
    // A ChildCount that is not an int32 counts as zero, and a negative count runs the loop zero
    // times.
    const gint32 total = g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) ? g_variant_get_int32(value) : 0;
    g_variant_unref(value);
    for (gint32 i = 0; i < total; ++i) {
        if (Variant child = call(bus, object, "org.a11y.atspi.Accessible", "GetChildAtIndex", g_variant_new("(i)", i),
                                 "((so))")) {
            const gchar* name = nullptr;
            const gchar* path = nullptr;
            g_variant_get(child.get(), "((&s&o))", &name, &path);
            add_child(children, name, path);
        }
    }
    return children;
}

void read_node(GDBusConnection* bus, const Reference& object, int depth, int parent, std::vector<Accessible>& tree) {
    Accessible seen;
    seen.depth = depth;
    seen.parent = parent;
    if (Variant role = call(bus, object, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)")) {
        guint32 number = 0;
        g_variant_get(role.get(), "(u)", &number);
        // A role number past the table leaves the role unset.
        if (number < std::size(ROLE_NAMES)) seen.role = ROLE_NAMES[number];
    }
    if (Variant name = call(bus, object, "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)")) {
        GVariant* value = nullptr;
        g_variant_get(name.get(), "(v)", &value);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) seen.name = g_variant_get_string(value, nullptr);
        g_variant_unref(value);
    }
    if (Variant states = call(bus, object, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)")) {
        GVariantIter* words = nullptr;
        g_variant_get(states.get(), "(au)", &words);
        guint32 word = 0;
        for (int index = 0; g_variant_iter_next(words, "u", &word); ++index) {
            // A state counts only in the word whose index is state / 32. For example,
            // STATE_SHOWING (25) is read from word 0, bit 25.
            auto has = [&](int state) { return state / 32 == index && (word >> (state % 32)) & 1u; };
            seen.enabled |= has(STATE_ENABLED);
            seen.focused |= has(STATE_FOCUSED);
            seen.selected |= has(STATE_SELECTED);
            seen.showing |= has(STATE_SHOWING);
        }
        g_variant_iter_free(words);
    }
    bool component = false, text = false;
    if (Variant interfaces = call(bus, object, "org.a11y.atspi.Accessible", "GetInterfaces", nullptr, "(as)")) {
        GVariantIter* names = nullptr;
        g_variant_get(interfaces.get(), "(as)", &names);
        const gchar* interface = nullptr;
        while (g_variant_iter_loop(names, "&s", &interface)) {
            component |= std::string_view(interface) == "org.a11y.atspi.Component";
            text |= std::string_view(interface) == "org.a11y.atspi.Text";
        }
        g_variant_iter_free(names);
    }
    // Extents and text are requested only when the object lists those interfaces, so objects
    // without them cost no failing call.
    if (component) {
        if (Variant box = call(bus, object, "org.a11y.atspi.Component", "GetExtents",
                               g_variant_new("(u)", COORDINATES_OF_THE_SCREEN), "((iiii))"))
            g_variant_get(box.get(), "((iiii))", &seen.box.x, &seen.box.y, &seen.box.width, &seen.box.height);
    }
    if (text)
        seen.text = string_reply(
            call(bus, object, "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", 0, -1), "(s)"));

    // The node's index is fixed before its children are read, so each child can point back to it
    // as parent.
    const int index = static_cast<int>(tree.size());
    tree.push_back(std::move(seen));
    for (const Reference& child : children_of(bus, object)) read_node(bus, child, depth + 1, index, tree);
}

}  // namespace

std::vector<Accessible> accessible_tree(pid_t program) {
    std::vector<Accessible> tree;
    GDBusConnection* bus = accessibility_bus();
    if (!bus) return tree;
    // The registry's root lists the applications on the bus as its children.
    const Reference root{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    for (const Reference& application : children_of(bus, root)) {
        Variant owner(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", application.bus.c_str()),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                                  nullptr, nullptr));
        guint32 pid = 0;
        if (owner) g_variant_get(owner.get(), "(u)", &pid);
        // The pid comes from the message bus for each application's connection; if the lookup
        // fails, pid stays 0.
        if (static_cast<pid_t>(pid) == program) read_node(bus, application, 0, -1, tree);
    }
    return tree;
}

std::string describe(const std::vector<Accessible>& tree) {
    std::ostringstream lines;
    for (const Accessible& node : tree) {
        // Skips hidden nodes and nodes with neither name nor text; their children are still
        // printed at their own depth, one space of indent per level.
        if (!node.showing || (node.name.empty() && node.text.empty())) continue;
        lines << std::string(static_cast<std::size_t>(node.depth), ' ') << node.role << " \"" << node.name << '"';
        // Text is added only when it differs from the name, and is cut to its first 80 bytes.
        if (!node.text.empty() && node.text != node.name) lines << " text \"" << node.text.substr(0, 80) << '"';
        if (!node.enabled) lines << " (disabled)";
        if (node.focused) lines << " (focused)";
        if (node.selected) lines << " (selected)";
        lines << '\n';
    }
    return lines.str();
}

}  // namespace tallowen::testing
