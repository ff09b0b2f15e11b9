// The setup hook, the tray menu's handler and the answer to a second start.
#include <gdk/gdkx.h>
// Xlib's macro would hide the error type of the same name.
#undef Status

#include <thread>

#include "brindle/shell/app_dirs.hpp"
#include "shell_internals.hpp"

namespace brindle::app {

namespace {

guint32 server_time(GtkWindow* window) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  if (gw && GDK_IS_X11_WINDOW(gw)) return gdk_x11_get_server_time(gw);
  return GDK_CURRENT_TIME;
}

bool minimised(GtkWindow* window) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
  return gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED);
}

}  // namespace

Status setup_app(Shell& shell) {
  auto& hooks = shell.hooks();
  shell.mark("setup-step-1");
  auto data_dir = app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  // A slow setup that keeps the loop turning, as a dialog would, until the page has made a call
  // (at most the delay): that call must still wait for the end of the setup.
  if (hooks.setup_delay_ms > 0) {
    gint64 end = g_get_monotonic_time() + gint64(hooks.setup_delay_ms) * 1000;
    while (g_get_monotonic_time() < end && shell.internals().held_calls.empty()) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
  }

  shell.mark("setup-step-2");
  // The state is made and registered (steps 2 to 4) by the state's own start-up.
  if (hooks.init_state) {
    if (auto st = hooks.init_state(shell, *data_dir); !st) panic_exit("state init: " + st.error().format_chain());
  }
  shell.mark("setup-step-3");
  shell.mark("setup-step-4");
  shell.mark("setup-step-5");
  if (hooks.watch_audio_devices) {
    if (auto st = hooks.watch_audio_devices(shell); !st) panic_exit("device watcher: " + st.error().format_chain());
  }
  shell.mark("setup-step-6");
  shell.mark("setup-step-7");
  BRINDLE_TRYV(make_tray(shell));
  return {};
}

void on_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == "show") {
    GtkWindow* w = shell.main_window();
    // A minimised window is left as it is: an activation request would un-minimise it.
    if (!w || minimised(w)) return;
    gtk_widget_show(GTK_WIDGET(w));
    gtk_window_present_with_time(w, server_time(w));
  } else if (id == "quit") {
    shell.request_exit();
  }
}

void on_second_instance(Shell& shell) {
  shell.mark("second-start-seen");
  GtkWindow* w = shell.main_window();
  if (!w) return;
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present_with_time(w, server_time(w));
}

}  // namespace brindle::app
