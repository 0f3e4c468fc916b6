/*
 * Plays a tray host on the session bus. A worker thread with its own main context and connection
 * owns the watcher name, records each item that registers and answers property reads. Meanwhile
 * the test thread reads and clicks an item's menu over that same connection. lock_ guards ready_,
 * failure_ and items_, and the constructor blocks on changed_ until the worker reports ready or a
 * failure. Calls out go through call_and_pump, so an item in the test's own process keeps being
 * served while the test waits.
 */
#include "support/fake_tray_watcher.h"

#include <stdexcept>

namespace tallowen::testing {
namespace {

constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in" name="service"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in" name="service"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s" name="service"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Lives on the caller's stack, so the pumping loop must not return before on_reply has set done.
struct Reply {
    GVariant* value = nullptr;
    bool done = false;
};

// The error is dropped: a failed or timed-out call shows only as a null value with done set.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* reply = static_cast<Reply*>(data);
    reply->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    reply->done = true;
}

}  // namespace

// The reply callback is dispatched on the calling thread's thread-default context, but the loop
// pumps the global default one. So this works only from a thread that has no other context pushed.
// The call's timeout guarantees that on_reply eventually runs and ends the loop.
GVariant* call_and_pump(GDBusConnection* connection, const char* bus_name, const char* path, const char* interface,
                        const char* method, GVariant* parameters, std::chrono::milliseconds timeout) {
    Reply reply;
    g_dbus_connection_call(connection, bus_name, path, interface, method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                           int(timeout.count()), nullptr, on_reply, &reply);
    while (!reply.done) g_main_context_iteration(nullptr, TRUE);
    return reply.value;
}

// On failure the worker has already returned, and it is joined before the throw because a joinable
// std::thread destroyed during unwinding would terminate the process.
FakeTrayWatcher::FakeTrayWatcher() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return ready_; });
    if (!failure_.empty()) {
        lock.unlock();
        thread_.join();
        throw std::runtime_error(failure_);
    }
}

// g_main_loop_quit may be called from this thread. It ends the run in serve(), which then closes
// the connection and frees the context before the join returns.
FakeTrayWatcher::~FakeTrayWatcher() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
}

void FakeTrayWatcher::serve() {
    // The context is pushed before the object is registered, so method and property callbacks are
    // dispatched on this thread's loop.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    // A failure also sets ready_, so the constructor wakes either way and tells the cases apart by
    // failure_.
    auto fail = [this](std::string why) {
        std::lock_guard lock(lock_);
        failure_ = std::move(why);
        ready_ = true;
        changed_.notify_all();
    };

    // A connection of its own, as a real tray host has.
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address)
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
    g_free(address);
    if (!connection_) {
        fail(std::string("no session bus: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
        return;
    }

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
    // The vtable is static because GDBus keeps the pointer while the object is registered; the
    // node info can be freed at once because the registration holds its own reference to the
    // interface.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    g_dbus_connection_register_object(connection_, WATCHER_PATH, node->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(node);

    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", WATCHER_NAME, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    // Starting at 0 makes a failed RequestName call count the same as a taken name.
    guint32 result = 0;
    if (owned) {
        g_variant_get(owned, "(u)", &result);
        g_variant_unref(owned);
    }
    if (result != 1 /* PRIMARY_OWNER */) {
        fail("the watcher's name is taken");
    } else {
        // loop_ is set before ready_ is published under the lock, so the destructor, which runs
        // only after a successful constructor, always finds it.
        loop_ = g_main_loop_new(context_, FALSE);
        {
            std::lock_guard lock(lock_);
            ready_ = true;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
}

void FakeTrayWatcher::on_method(GDBusConnection* connection, const char* sender, const char*, const char*,
                                const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                                gpointer data) {
    auto* self = static_cast<FakeTrayWatcher*>(data);
    // Any other method, RegisterStatusNotifierHost included, gets an empty reply and changes
    // nothing.
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(parameters, "(&s)", &service);
        // An item names itself by object path (on its sender's connection)
        // or by bus name (at the standard path).
        Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
        // The reply goes out first: whatever the test sends the item next,
        // on this same connection, reaches it after the item knows it is shown.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Both the signal and the items property name an item as its bus name followed directly by
        // its path, e.g. ":1.42/StatusNotifierItem".
        g_dbus_connection_emit_signal(connection, nullptr, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                      g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
        {
            std::lock_guard lock(self->lock_);
            self->items_.push_back(item);
        }
        self->changed_.notify_all();
        return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* FakeTrayWatcher::on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                       GError**, gpointer data) {
    auto* self = static_cast<FakeTrayWatcher*>(data);
    std::string_view property(name);
    // The host is reported as registered unconditionally; any property besides these two falls
    // through to the list of items.
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->lock_);
    for (const Item& item : self->items_) g_variant_builder_add(&items, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&items);
}

// Polls every 10 ms instead of waiting on changed_, because the test thread must keep dispatching
// its default context. It returns the first item even when several have registered.
std::optional<FakeTrayWatcher::Item> FakeTrayWatcher::wait_for_item(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::lock_guard lock(lock_);
            if (!items_.empty()) return items_.front();
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // An item in this very process needs the default context to run.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::optional<std::string> FakeTrayWatcher::menu_path(const Item& item) {
    // Reads the Menu property through the standard Properties interface; g_variant_get_string also
    // accepts the object path this is expected to hold.
    GVariant* reply = call_and_pump(connection_, item.bus_name.c_str(), item.path.c_str(),
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (!reply) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::string path = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    g_variant_unref(reply);
    return path;
}

std::vector<FakeTrayWatcher::MenuEntry> FakeTrayWatcher::read_menu(const Item& item) {
    std::vector<MenuEntry> entries;
    auto path = menu_path(item);
    if (!path) return entries;
    GVariant* reply = call_and_pump(connection_, item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu",
                                    "GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return entries;
    // (u (ia{sv}av)): the revision, then the root with its children.
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        MenuEntry entry;
        GVariant* properties = nullptr;
        // Passing nullptr for the children skips them, so nested entries never appear. A missing
        // label or enabled property leaves the entry's default.
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        const char* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
        entries.push_back(entry);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
}

bool FakeTrayWatcher::click(const Item& item, int id) {
    auto path = menu_path(item);
    if (!path) return false;
    GVariant* reply =
        call_and_pump(connection_, item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace tallowen::testing
