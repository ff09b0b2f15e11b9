// Start-up order, the orderly exit and the restart.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <exception>

#include "brindle/log.hpp"
#include "brindle/shell/app_dirs.hpp"
#include "brindle/update/installer.hpp"
#include "shell_internals.hpp"

namespace brindle::app {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Lives on build_context's stack and is written by the context thread; the join there must come
// before the result is read or the function left.
struct ContextJob {
  EmbeddedFiles files;
  std::optional<AppContext> result;
  bool panicked = false;
};

void* generate_context_on_big_stack(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving a thread function would terminate the process at once, so it is logged
  // here and passed on as a flag.
  try {
    job->result = generate_context(job->files);
  } catch (const std::exception& e) {
    log_line(std::string("thread 'context' panicked: ") + e.what());
    job->panicked = true;
  }
  return nullptr;
}

AppContext build_context(const ShellHooks& hooks) {
  ContextJob job{compiled_web_files(), std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  // The test seam supplies an error code in place of starting the thread, so it takes the same
  // path as a real failure. pthread_create returns its error and does not set errno, hence
  // os_error(rc).
  int rc = hooks.fail_context_thread ? EAGAIN : pthread_create(&thread, &attr, generate_context_on_big_stack, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic_exit("unable to create thread with 8MiB stack: " + os_error(rc).format_chain());
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    log_line("brindle: the generated application context panicked during its creation");
    _exit(101);
  }
  return std::move(*job.result);
}

// An orderly exit passes here twice, from request_exit and again after the main loop, so the hook
// must bear a second call. An exception from it ends the process with 101, and no later exit step
// or restart follows.
void run_exit_handler(Shell& shell, std::string_view event) {
  shell.mark(std::string("exit-handler:") + std::string(event));
  if (!shell.hooks().stop_recording_on_exit) return;
  try {
    shell.hooks().stop_recording_on_exit(shell);
  } catch (const std::exception& e) {
    panic_exit(e.what());
  }
}

void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  auto& in = shell.internals();
  // Activation also arrives when a later start hands over to this instance; an existing window
  // tells that case from the first one.
  if (shell.main_window()) {
    on_second_instance(shell);
    return;
  }
  create_main_window(shell);
  if (auto st = setup_app(shell); !st) panic_exit("Failed to setup app: " + st.error().format_chain());
  // Set only after setup has succeeded and before the held calls are released, so those calls find
  // setup complete.
  in.setup_done = true;
  shell.mark("ready");
  release_held_calls(shell);
}

// Runs as a main loop source, not inside the signal handler, so ordinary code is allowed here. The
// source stays installed; a repeated signal is dropped by exit_started.
gboolean on_exit_signal(gpointer data) {
  static_cast<Shell*>(data)->request_exit();
  return G_SOURCE_CONTINUE;
}

// The new image must be able to own the name the moment it asks, so the release is synchronous.
void release_bus_name(GApplication* app) {
  GDBusConnection* conn = g_application_get_dbus_connection(app);
  if (!conn) return;
  // Waits at most 5000 ms for the bus; a failed release is ignored and the restart goes on.
  GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "ReleaseName",
                                            g_variant_new("(s)", g_application_get_application_id(app)),
                                            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

[[noreturn]] void restart_program(Shell& shell, const std::vector<std::string>& argv) {
  auto& in = shell.internals();
  release_bus_name(G_APPLICATION(in.app));
  if (shell.hooks().stop_media_server) shell.hooks().stop_media_server();
  // Whatever the libraries opened without close-on-exec must not leak into the new image.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  // The pointers borrow the strings of argv, which must stay unchanged until execv; the closing
  // null is how execv finds the end.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Returns only on failure, so the lines after it are the error path.
  execv(in.program_path.c_str(), args.data());
  log_brindle("restart: execv " + in.program_path + ": " + os_error(errno).format_chain());
  _exit(1);
}

}  // namespace

[[noreturn]] void panic_exit(std::string_view message) {
  log_line("brindle: panic: " + std::string(message));
  // Skips destructors and atexit handlers, so none of them runs while other threads are still
  // working.
  _exit(101);
}

void log_refused_once(Shell& shell, const std::string& what) {
  // insert reports true only for a text not yet in the set, so a repeated refusal is logged once
  // per process.
  if (shell.internals().refused_logged.insert(what).second) log_brindle("refused: " + what);
}

Shell::Shell(AppContext context, ShellHooks hooks, std::vector<std::string> argv)
    : context_(std::move(context)), hooks_(std::move(hooks)), argv_(std::move(argv)),
      in_(std::make_unique<Internals>()) {}

Shell::~Shell() = default;

void Shell::mark(std::string_view what) {
  if (hooks_.on_mark) hooks_.on_mark(what);
}

void Shell::request_exit() {
  // Hands the work to the main loop, so the exit has usually not begun when the caller gets
  // control back. The flag is used only there and needs no lock; being set before the handler
  // runs, it also drops requests that come in meanwhile.
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    auto& shell = *static_cast<Shell*>(data);
    auto& in = shell.internals();
    if (in.exit_started) return G_SOURCE_REMOVE;
    in.exit_started = true;
    run_exit_handler(shell, "ExitRequested");
    g_application_quit(G_APPLICATION(in.app));
    return G_SOURCE_REMOVE;
  }, this, nullptr);
}

Status Shell::request_restart() {
  // Checked before anything is queued, so a refused restart leaves the program running.
  if (in_->program_path.empty()) return fail("restart: the program's path was not read at start-up");
  // Sources of equal priority run in the order they were added, so the flag is set before the exit
  // queued next makes the loop quit.
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    static_cast<Shell*>(data)->internals().restart = true;
    return G_SOURCE_REMOVE;
  }, this, nullptr);
  request_exit();
  return {};
}

int run_shell(Shell& shell) {
  auto& in = shell.internals();
  char* args[] = {const_cast<char*>(shell.argv_.empty() ? "brindle-desktop" : shell.argv_[0].c_str()), nullptr};
  // Arguments are ignored: GLib would refuse file names and parse options of its own.
  g_application_run(G_APPLICATION(in.app), 1, args);
  // The order matters: the exit handler still has the command runtime and the window, commands
  // stop before the window goes, and the restart comes last because it replaces the process.
  run_exit_handler(shell, "Exit");
  if (shell.hooks_.shutdown_commands) shell.hooks_.shutdown_commands();
  destroy_main_window(shell);
  if (in.restart) restart_program(shell, shell.argv_);
  shell.mark("exit");
  return 0;
}

[[noreturn]] void app_main(int argc, char** argv, ShellHooks hooks) {
  // The program read its own path first thing (an update renames over the file).
  auto remembered = update::remembered_program_path();
  // Left empty when the path is unknown; start-up goes on, and request_restart then refuses.
  std::string program_path = remembered ? remembered->string() : std::string();
  std::vector<std::string> args(argv, argv + argc);
  AppContext context = build_context(hooks);
  if (hooks.adjust_context) hooks.adjust_context(context);
  // The shell lives until the process ends; its workers may still hold it then.
  auto* shell = new Shell(std::move(context), std::move(hooks), std::move(args));
  auto& in = shell->internals();
  in.program_path = program_path;
  shell->mark("context-built");

  in.app = gtk_application_new(kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  // Registering by hand, ahead of g_application_run, lets a second start be recognised before the
  // media server or a window exists.
  if (!g_application_register(G_APPLICATION(in.app), nullptr, &error)) {
    std::string why = error ? error->message : "unknown error";
    panic_exit("building the application failed: " + why);
  }
  if (g_application_get_is_remote(G_APPLICATION(in.app))) {
    // A second start: the running instance brings its window forward; this one ends here.
    g_application_activate(G_APPLICATION(in.app));
    // The activation is only queued on the connection; without the flush, _exit could drop it
    // unsent.
    if (auto* conn = g_application_get_dbus_connection(G_APPLICATION(in.app)))
      g_dbus_connection_flush_sync(conn, nullptr, nullptr);
    shell->mark("second-instance");
    _exit(0);
  }
  // Without a session bus every start is primary; the lock tells them apart.
  if (auto dir = app_runtime_dir(); dir) {
    // Three outcomes: an error is logged and start-up goes on, an empty value means another
    // instance holds the lock, and a taken lock is kept in the shell.
    auto lock = InstanceLock::take(*dir);
    if (lock && !*lock) {
      log_brindle("another instance is running (" + (*dir / "instance.lock").string() + "); this start ends");
      shell->mark("second-instance");
      _exit(0);
    }
    if (lock) in.lock = std::move(*lock);
    else log_brindle("instance lock: " + lock.error().format_chain());
  } else {
    log_brindle("instance lock: " + dir.error().format_chain());
  }
  shell->mark("primary");

  if (shell->hooks().start_media_server) {
    auto base = shell->hooks().start_media_server();
    if (!base) panic_exit("media server: " + base.error().format_chain());
    // Stored before the activate handler is connected, so the address is known by the time the
    // window is created.
    in.media_base = *base;
  }
  g_signal_connect(in.app, "activate", G_CALLBACK(on_activate), shell);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_exit_signal, shell);
  run_shell(*shell);
  _exit(0);
}

}  // namespace brindle::app
