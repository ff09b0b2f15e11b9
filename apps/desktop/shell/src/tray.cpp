// The tray icon over libayatana-appindicator: it takes an icon name and a theme folder, so the
// program's 16 x 16 picture is written as a PNG into the runtime folder.
#include <libayatana-appindicator/app-indicator.h>

#include "brindle/shell/app_dirs.hpp"
#include "shell_internals.hpp"

namespace brindle::app {

namespace {

constexpr const char* kTrayIconName = "ru.brindle.desktop-tray";

GtkWidget* menu_item(Shell& shell, const char* id, const char* text) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_object_set_data(G_OBJECT(item), "brindle-id", const_cast<char*>(id));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer data) {
    on_tray_menu_event(*static_cast<Shell*>(data), static_cast<const char*>(g_object_get_data(G_OBJECT(it), "brindle-id")));
  }), &shell);
  gtk_widget_set_sensitive(item, TRUE);
  gtk_widget_show(item);
  return item;
}

}  // namespace

Status make_tray(Shell& shell) {
  auto& in = shell.internals();
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(shell, "show", "Показать"));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(shell, "quit", "Выход"));
  in.tray_menu = menu;

  if (shell.hooks().fail_tray) return fail("tray icon: the status notifier could not be made");
  auto dir = BRINDLE_TRY_CTX(app_runtime_dir(), "tray icon");
  const auto& px = shell.context().icon_rgba;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize,
                                             kIconSize * 4, nullptr, nullptr);
  auto png = dir / (std::string(kTrayIconName) + ".png");
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(icon, png.c_str(), "png", &error, nullptr);
  g_object_unref(icon);
  if (!saved) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return fail(Error(why).context("tray icon: write " + png.string()));
  }
  // Without a status notifier host the library would fall back to an XEmbed tray icon, and that
  // path of the library reads past the end of its own memory (caught under the address sanitizer).
  // The icon then waits for a host instead.
  auto* klass = static_cast<AppIndicatorClass*>(g_type_class_ref(APP_INDICATOR_TYPE));
  klass->fallback = nullptr;
  klass->unfallback = nullptr;
  AppIndicator* indicator = app_indicator_new_with_path(kAppIdentifier, kTrayIconName,
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
  if (!indicator) return fail("tray icon: app_indicator_new_with_path failed");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  in.tray = G_OBJECT(indicator);
  return {};
}

}  // namespace brindle::app
