#pragma once
// The application shell: one GtkApplication with one window "main" holding the web view, the
// page channel, the tray, single instance, the orderly exit and the restart.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "brindle/error.hpp"
#include "brindle/shell/app_context.hpp"
#include "brindle/shell/page_channel.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace brindle::app {

class Shell;

// What the program plugs into the shell. Empty members do nothing (invoke_handler: every
// command is not found; init_state: no state).
struct ShellHooks {
  // Setup: the state in the data folder, registered with Shell::manage. An error ends start-up
  // with "state init: {error}".
  std::function<Status(Shell&, const std::filesystem::path& data_dir)> init_state;
  // An error ends start-up with "device watcher: {error}".
  std::function<Status(Shell&)> watch_audio_devices;
  // The exit handler, run for ExitRequested and again for Exit. It panics (an exception) when no
  // state is registered.
  std::function<void(Shell&)> stop_recording_on_exit;
  // One call of the page, on the main thread; false when the command is unknown.
  std::function<bool(Shell&, PageRequest)> invoke_handler;
  // After the Exit run: the command runtime takes no more work.
  std::function<void()> shutdown_commands;
  // Started before the window; gives the media base address.
  std::function<Result<std::string>()> start_media_server;
  std::function<void()> stop_media_server;
  // Where new-window requests and target links with an https address go.
  std::function<void(const std::string& uri)> open_https;

  // Test seams; the program leaves them unset.
  std::function<void(std::string_view mark)> on_mark;
  std::function<void(Shell&)> on_window_created;
  // Changes the context once it is built (a test build's own version).
  std::function<void(AppContext&)> adjust_context;
  bool fail_context_thread = false;
  bool fail_tray = false;
  int setup_delay_ms = 0;
};

class Shell {
 public:
  // Sends an event to the page from any thread without waiting.
  Status emit(std::string_view event, std::string payload_json);
  // Asks, from any thread, for the orderly exit followed by a new start of the program image.
  Status request_restart();
  // Asks, from any thread, for the orderly exit ("Выход").
  void request_exit();

  // The managed-state registry: one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(managed_mu_);
    managed_[typeid(T)] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(managed_mu_);
    auto it = managed_.find(typeid(T));
    return it == managed_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  const AppContext& context() const { return context_; }
  GtkWindow* main_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  void mark(std::string_view what);

  // Internal: used by the GTK callbacks of the shell's own files.
  struct Internals;
  Internals& internals() { return *in_; }

  Shell(AppContext context, ShellHooks hooks, std::vector<std::string> argv);
  ~Shell();
  ShellHooks& hooks() { return hooks_; }

 private:
  friend int run_shell(Shell&);
  friend void create_main_window(Shell&);
  friend void destroy_main_window(Shell&);
  AppContext context_;
  ShellHooks hooks_;
  std::vector<std::string> argv_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  mutable std::mutex managed_mu_;
  std::map<std::type_index, std::shared_ptr<void>> managed_;
  std::unique_ptr<Internals> in_;
};

// The program's entry: builds the context on an 8 MiB thread, the application, runs it, and ends
// the process (0 after an orderly exit, 101 after a start-up panic). Never returns.
[[noreturn]] void app_main(int argc, char** argv, ShellHooks hooks);

}  // namespace brindle::app
