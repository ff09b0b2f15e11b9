#pragma once
// The shell's GTK state, shared by its own source files only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "brindle/shell/instance_lock.hpp"
#include "brindle/shell/shell.hpp"

namespace brindle::app {

struct Shell::Internals {
  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  EventQueue events;
  bool setup_done = false;
  std::vector<PageRequest> held_calls;  // arrived while the setup hook ran
  bool exit_started = false;
  bool restart = false;
  std::atomic<std::uint64_t> next_listener{1};
  std::map<std::string, std::string> download_names;  // blob address -> the page's name
  std::set<std::string> reserved_downloads;
  std::set<std::string> refused_logged;
  std::string media_base;
  std::optional<InstanceLock> lock;
  std::string program_path;
  gint64 last_reload_us = 0;
  GObject* tray = nullptr;
  GtkWidget* tray_menu = nullptr;
  // BRINDLE_WEB_ROOT of the test executable: files served plain from a folder.
  std::filesystem::path web_root;
  std::vector<std::string> web_root_keys;
};

// main_window.cpp
void create_main_window(Shell& shell);
void destroy_main_window(Shell& shell);
// page_bridge.cpp
void connect_page_channel(Shell& shell, WebKitUserContentManager* ucm);
void release_held_calls(Shell& shell);
// Answers still queued or sent from now on are dropped without touching the page.
void stop_page_answers();
// setup.cpp
Status setup_app(Shell& shell);
void on_tray_menu_event(Shell& shell, std::string_view id);
void on_second_instance(Shell& shell);
// tray.cpp
Status make_tray(Shell& shell);
// app_main.cpp
[[noreturn]] void panic_exit(std::string_view message);
void log_refused_once(Shell& shell, const std::string& what);

}  // namespace brindle::app
