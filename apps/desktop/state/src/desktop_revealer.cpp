// The file manager of the desktop through the session bus, and the default folder handler
// through GIO.
#include <gio/gio.h>

#include <memory>
#include <string>

#include "brindle/app/reveal.hpp"

namespace brindle::app {

namespace {

// Serves as both the bus name and the interface name in the ShowItems call.
constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kCannotOpen = "не удалось открыть файловый менеджер";

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes a gpointer, so one deleter fits any GObject type.
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};

// Takes ownership of `error` and frees it after the text has been copied into the result. A null
// error is allowed and gives "unknown error".
std::string take_message(GError* error) {
  ErrorPtr owned(error);
  return owned ? owned->message : "unknown error";
}

// A connection of our own to the current session bus (never the process-wide shared one, whose
// address would be fixed at its first use); null when there is no bus.
std::unique_ptr<GDBusConnection, ObjectUnref> session_bus() {
  // Errors are not collected here or below: having no bus is an ordinary case, which show_file
  // answers by opening the folder instead.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  // Both flags are needed: the first authenticates as a client, the second makes GIO register with
  // the bus daemon, without which it would not route our calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  return std::unique_ptr<GDBusConnection, ObjectUnref>(bus);
}

bool bus_call_bool(GDBusConnection* bus, const char* method, GVariant* args, bool* out) {
  // The call consumes the floating `args`, so callers do not free them. It blocks for at most 2000
  // ms.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_get(reply, "(b)", out);
  g_variant_unref(reply);
  return true;
}

bool file_manager_available(GDBusConnection* bus) {
  bool owned = false;
  if (bus_call_bool(bus, "NameHasOwner", g_variant_new("(s)", kFileManager), &owned) && owned) return true;
  // A file manager that is not running may still be startable by the bus on demand, so the
  // activatable names count too.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                                G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  // "as" allocates the iterator, hence the g_variant_iter_free below.
  g_variant_get(reply, "(as)", &names);
  const gchar* name = nullptr;
  // "&s" lends a pointer into `reply`: the name is not freed, and it is valid only until `reply`
  // is released.
  while (g_variant_iter_next(names, "&s", &name)) {
    if (g_strcmp0(name, kFileManager) == 0) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// Selects the file in the file manager when the bus offers one, and otherwise opens the folder
// around it with the default handler.
class DesktopRevealer final : public FileRevealer {
 public:
  Status show_file(const std::filesystem::path& file) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    if (!uri) return fail(Error(take_message(error)).context(kCannotOpen));
    auto bus = session_bus();
    // The order of the tests matters: the later two need a connection that is not null, and
    // nothing is sent unless a file manager was found.
    const bool shown = bus && file_manager_available(bus.get()) && send_show_items(bus.get(), uri);
    g_free(uri);
    if (shown) return {};
    // For "/rec/a.mp4" this opens "/rec"; the file is then not selected, and the caller gets the
    // outcome of open_folder.
    return open_folder(file.parent_path());
  }

  Status open_folder(const std::filesystem::path& folder) override {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) return fail(Error(take_message(error)).context(kCannotOpen));
    const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    // Freed before the result is looked at, so success and failure both release it.
    g_free(uri);
    if (!launched) return fail(Error(take_message(error)).context(kCannotOpen));
    return {};
  }

 private:
  // The file manager's answer is not awaited; the message is on the wire when this returns.
  static bool send_show_items(GDBusConnection* bus, const gchar* uri) {
    GDBusMessage* message = g_dbus_message_new_method_call(kFileManager, "/org/freedesktop/FileManager1",
                                                           kFileManager, "ShowItems");
    const gchar* uris[] = {uri, nullptr};
    // "^as" reads a null-terminated array of strings, which is why `uris` ends in nullptr; the
    // last "s" is the startup id.
    g_dbus_message_set_body(message, g_variant_new("(^ass)", uris, ""));
    // Has to precede the send, which locks the message against changes.
    g_dbus_message_set_flags(message, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    const gboolean sent = g_dbus_connection_send_message(bus, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(message);
    // Sending only queues the message. The connection is private and released when show_file ends,
    // so the flush must finish first or the request could be lost.
    return sent && g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
};

}  // namespace

// The revealer has no fields, so separate instances behave alike.
std::shared_ptr<FileRevealer> desktop_revealer() { return std::make_shared<DesktopRevealer>(); }

}  // namespace brindle::app
