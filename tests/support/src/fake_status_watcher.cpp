/*
 * Plays the org.kde.StatusNotifierWatcher service on a chosen D-Bus bus, and lets a test inspect
 * and click the tray items that register with it. It uses two connections: one exports the watcher
 * object and is served by a GLib main loop on its own thread, the other carries blocking calls
 * from the test to the items. Registered items pass from the loop thread to the test through a
 * list under a mutex. The destructor ends the loop and joins the thread before it takes the
 * watcher's connection down.
 */
#include "brindle_test/fake_status_watcher.hpp"

#include <gio/gio.h>

#include <mutex>
#include <thread>

namespace brindle_test {

namespace {

// GDBus checks incoming calls against this description before it calls the handlers below, so they
// can rely on the argument types given here. A new method or property must be added here as well
// as in its handler.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

struct FakeStatusWatcher::Impl {
  // A private context keeps the watcher's callbacks off the default one, which the code under test
  // may be using.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* conn = nullptr;      // the watcher's, served on the thread
  GDBusConnection* queries = nullptr;   // the test's own, for synchronous reads
  std::thread thread;
  std::mutex mu;
  std::vector<TrayItem> items;
  guint owner = 0;
  guint registration = 0;
};

namespace {

// Runs on the loop thread. An item may register with an object path or with a bus name, and both
// forms are turned into a name and a path.
void on_method(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
  auto* impl = static_cast<FakeStatusWatcher::Impl*>(data);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* arg = nullptr;
    g_variant_get(params, "(&s)", &arg);
    // From sender ":1.7", the argument "/org/x/Item" gives ":1.7" with that path. The argument
    // "org.x.Item" gives that bus name with the default path.
    TrayItem item{sender ? sender : "", arg && arg[0] == '/' ? arg : "/StatusNotifierItem"};
    if (arg && arg[0] != '/') item.bus_name = arg;
    {
      std::lock_guard lock(impl->mu);
      // The lock covers just the insertion and is released before the signal goes out, so no D-Bus
      // call is made while holding it.
      impl->items.push_back(item);
    }
    g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.bus_name + item.object_path).c_str()), nullptr);
  }
  // Each invocation needs one answer or its caller waits until it times out. Host registration
  // also ends here and changes nothing.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer data) {
  auto* impl = static_cast<FakeStatusWatcher::Impl*>(data);
  // True without any host having registered, so an item that checks for a host before showing
  // itself goes ahead.
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The description declares three properties and two are handled above, so what remains is the
  // item list. Its entries have the same joined form as the signal.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  std::lock_guard lock(impl->mu);
  for (auto& i : impl->items) g_variant_builder_add(&b, "s", (i.bus_name + i.object_path).c_str());
  // The returned value is floating, and GDBus takes it over.
  return g_variant_builder_end(&b);
}

}  // namespace

std::unique_ptr<FakeStatusWatcher> FakeStatusWatcher::start(const std::string& address, std::string* error) {
  auto impl = std::make_unique<Impl>();
  GError* e = nullptr;
  auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // A private connection to the given address rather than the shared session bus, so a test can
  // run against a bus of its own.
  impl->queries = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &e);
  if (!impl->queries) {
    if (error) *error = e ? e->message : "connect failed";
    if (e) g_error_free(e);
    return nullptr;
  }
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  // GDBus delivers an object's calls to the context that is the thread default at registration.
  // Without this push they would go to the caller's context, and the loop thread would never see
  // them.
  g_main_context_push_thread_default(impl->context);
  impl->conn = g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &e);
  bool ok = impl->conn != nullptr;
  if (ok) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, on_get_property, nullptr, {}};
    // The raw Impl pointer stays valid as callback data, because later moves of the unique_ptr do
    // not move the object itself.
    impl->registration = g_dbus_connection_register_object(impl->conn, "/StatusNotifierWatcher", node->interfaces[0],
                                                           &vtable, impl.get(), nullptr, &e);
    g_dbus_node_info_unref(node);
    ok = impl->registration != 0;
  }
  if (ok) {
    // The name is requested after the object is registered, so a client that sees the name finds
    // the object. Calls that arrive before the thread starts wait in the context.
    GVariant* r = g_dbus_connection_call_sync(impl->conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
    ok = r != nullptr;
    if (r) g_variant_unref(r);
  }
  g_main_context_pop_thread_default(impl->context);
  if (!ok) {
    if (error) *error = e ? e->message : "watcher set-up failed";
    if (e) g_error_free(e);
    return nullptr;
  }
  // The thread takes the plain pointer because ownership moves into the returned object, whose
  // destructor joins the thread before Impl is freed.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] {
    g_main_context_push_thread_default(raw->context);
    g_main_loop_run(raw->loop);
    g_main_context_pop_thread_default(raw->context);
  });
  return std::unique_ptr<FakeStatusWatcher>(new FakeStatusWatcher(std::move(impl)));
}

FakeStatusWatcher::FakeStatusWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FakeStatusWatcher::~FakeStatusWatcher() {
  g_main_loop_quit(impl_->loop);
  // Once joined, no callback can still be using Impl while the connection and context are
  // released.
  if (impl_->thread.joinable()) impl_->thread.join();
  if (impl_->conn) {
    g_dbus_connection_unregister_object(impl_->conn, impl_->registration);
    g_dbus_connection_close_sync(impl_->conn, nullptr, nullptr);
    g_object_unref(impl_->conn);
  }
  if (impl_->queries) g_object_unref(impl_->queries);
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::vector<TrayItem> FakeStatusWatcher::items() {
  std::lock_guard lock(impl_->mu);
  // Returns a copy, so the caller can walk it while further items register.
  return impl_->items;
}

// Separates a failed call, which gives nullopt, from a value that is neither a string nor an
// object path, which gives an empty string. A boolean property that exists therefore yields "".
std::optional<std::string> FakeStatusWatcher::item_property(const TrayItem& item, const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(impl_->queries, item.bus_name.c_str(), item.object_path.c_str(),
                                            "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return std::nullopt;
  GVariant* v = nullptr;
  // This form hands out a new reference to the inner value, so both it and the reply are released
  // below.
  g_variant_get(r, "(v)", &v);
  std::optional<std::string> out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  else
    out = "";
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

// Lists the top level of an item's menu; deeper levels are fetched but not reported. An item
// without a menu path and a failed call both give an empty list.
std::vector<TrayMenuEntry> FakeStatusWatcher::menu(const TrayItem& item) {
  std::vector<TrayMenuEntry> out;
  auto path = item_property(item, "Menu");
  if (!path || path->empty()) return out;
  // The empty list of names asks for all properties of each entry.
  const gchar* none[] = {nullptr};
  GVariant* r = g_dbus_connection_call_sync(impl_->queries, item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu",
                                            "GetLayout", g_variant_new("(ii^as)", 0, -1, none), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return out;
  GVariant* layout = g_variant_get_child_value(r, 1);  // (ia{sv}av)
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is wrapped in a variant and must be unwrapped before its fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuEntry e;
    GVariant* props = nullptr;
    GVariant* grand = nullptr;
    // The '@' parts are new references, released at the end of the loop. The strings looked up
    // below only point into props, so the label is copied before props goes.
    g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, &grand);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
    gboolean b;
    // A property the menu leaves out keeps the default that TrayMenuEntry gave it.
    if (g_variant_lookup(props, "enabled", "b", &b)) e.enabled = b;
    if (g_variant_lookup(props, "visible", "b", &b)) e.visible = b;
    const gchar* type = nullptr;
    bool separator = g_variant_lookup(props, "type", "&s", &type) && g_strcmp0(type, "separator") == 0;
    // Separators are dropped, so positions here can differ from the menu's own. Entries with ids
    // 1, 2 and 3, where 2 is a separator, give ids 1 and 3; click() needs the id, not the
    // position.
    if (!separator) out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(grand);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

bool FakeStatusWatcher::click(const TrayItem& item, int entry_id) {
  auto path = item_property(item, "Menu");
  if (!path) return false;
  GVariant* r = g_dbus_connection_call_sync(impl_->queries, item.bus_name.c_str(), path->c_str(), "com.canonical.dbusmenu",
                                            "Event", g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
  // True means that the item answered the call, not that the entry's action has finished.
  return r != nullptr;
}

}  // namespace brindle_test
