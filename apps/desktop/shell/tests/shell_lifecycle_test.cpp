// Start-up order, the orderly exit by every road, start-up failures, single instance with and
// without a bus, and what survives a restart of the program.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "brindle_test/eventually.hpp"
#include "brindle_test/private_bus.hpp"
#include "brindle_test/private_display.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "shell_process.hpp"
#include "x11_tools.hpp"

namespace brindle_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Stacking and focus are looked at on a display of the test's own: parallel tests would move
// each other's windows.
std::unique_ptr<PrivateDisplay> own_display(int width = 1280, int height = 720) {
  // A fatal assertion cannot be used in a function that returns a value, so a failure is only
  // recorded here and the caller must check for null.
  std::string error;
  auto d = PrivateDisplay::start(width, height, &error);
  EXPECT_TRUE(d) << error;
  return d;
}

std::unique_ptr<PrivateBus> own_bus(const TempDir& dir) {
  std::string error;
  // The bus lives inside the caller's folder, so the caller must declare that folder before the
  // bus to have it outlive the bus.
  auto bus = PrivateBus::start(dir.path() / "bus", &error);
  EXPECT_TRUE(bus) << error;
  return bus;
}

TEST(ShellLifecycle, StartUpOrder) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  // The 20-second delay stretches the setup far enough for the page to load and make its first
  // call during it. Without that, the check for a held call could pass or fail by chance.
  auto shell = ShellProcess::start({.root = dir.path(), .env = {{"BRINDLE_TESTHOST_SETUP_DELAY_MS", "20000"}}});
  ASSERT_TRUE(shell->wait_mark("ready")) << shell->stderr_text();
  ASSERT_TRUE(shell->wait_mark("call:list_recordings"));
  std::vector<std::string> want = {"context-built", "primary", "window-created", "page-load-begun", "setup-step-1",
                                   "setup-step-2", "setup-step-3", "setup-step-4", "setup-step-5", "setup-step-6",
                                   "setup-step-7", "ready"};
  std::vector<std::string> seen;
  // Keeps only the marks named in want, in the order reported. Others may fall between them, but a
  // missing, repeated or swapped step makes the lists differ.
  for (auto& m : shell->marks())
    if (std::find(want.begin(), want.end(), m) != want.end()) seen.push_back(m);
  EXPECT_EQ(seen, want);
  // The slowed setup kept the loop turning: the page loaded and called meanwhile, and its call was
  // dispatched only after the setup.
  auto held = shell->wait_mark("call-held:list_recordings"), ready = shell->wait_mark("ready"),
       call = shell->wait_mark("call:list_recordings");
  ASSERT_TRUE(held) << "the page made no call during the setup";
  // The same call leaves two marks: one when it is held back and one when it is dispatched. The
  // first must come before "ready" and the second after it.
  EXPECT_LT(*held, *ready);
  EXPECT_GT(*call, *ready);
  // Shows that the held call was answered in the end: the page writes the count into its status
  // line, and a new data folder has no recordings.
  EXPECT_EQ(shell->eval("const s = document.getElementById('status');"
                        "for (let i = 0; i < 500 && !s.textContent; i++) await new Promise(r => setTimeout(r, 10));"
                        "return s.textContent"),
            "0 recordings");
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

// "Twice" means once for each of the two stages, ExitRequested and Exit. Each road gets a new
// process and folder, so the counts belong to that road alone.
TEST(ShellLifecycle, EveryOrderlyExitRunsTheExitHandlerTwiceAndEndsWithZero) {
  BRINDLE_REQUIRE_X11();
  auto display = own_display();
  ASSERT_TRUE(display);
  const std::string x = display->name();
  struct Case {
    const char* how;
    // An ASSERT inside one of these functions leaves only that function; the loop then goes on to
    // its own checks.
    std::function<void(ShellProcess&)> end;
  } cases[] = {
      {"SIGTERM", [](ShellProcess& s) { ::kill(s.pid(), SIGTERM); }},
      {"SIGINT", [](ShellProcess& s) { ::kill(s.pid(), SIGINT); }},
      {"SIGHUP", [](ShellProcess& s) { ::kill(s.pid(), SIGHUP); }},
      {"wmctrl -c", [&x](ShellProcess& s) {
         auto w = shell_window(s.pid(), x);
         ASSERT_TRUE(w);
         ASSERT_TRUE(run_output("wmctrl -i -c " + *w, x));
       }},
      // The answer may be lost with the process, so it is not awaited.
      {"the page's call", [](ShellProcess& s) { s.request({{"eval", "window.__BRINDLE__.core.invoke('test_exit'); return 0;"}}); }},
  };
  for (auto& c : cases) {
    TempDir dir("brindle-shell");
    auto shell = ShellProcess::start({.root = dir.path(), .display = x});
    ASSERT_TRUE(shell->wait_mark("page-loaded")) << c.how << shell->stderr_text();
    c.end(*shell);
    EXPECT_EQ(shell->wait_exit(), 0) << c.how << "\n" << shell->stderr_text();
    // Exactly one, so a road that asks for the exit again while it is under way would be caught.
    EXPECT_EQ(shell->mark_count("exit-handler:ExitRequested"), 1) << c.how;
    EXPECT_EQ(shell->mark_count("exit-handler:Exit"), 1) << c.how;
    EXPECT_TRUE(std::filesystem::exists(shell_data_dir(dir.path()) / "brindle.db")) << c.how;
  }
}

// Each case breaks one thing, by preparing the folder or through a variable, and expects the exit
// code, the text and how far the start had come.
TEST(ShellLifecycle, StartUpFailuresEndWith101AndTheirText) {
  BRINDLE_REQUIRE_X11();
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> prepare;
    std::vector<std::pair<std::string, std::string>> env;
    std::string text;
    // Whether the failure comes after the window was created. The context thread fails before it;
    // the state and the tray fail after it.
    bool window;
  } cases[] = {
      {"XDG_DATA_HOME a regular file", [](auto& root) { write_file(root / "data", "not a folder"); }, {},
       "brindle: panic: state init: Not a directory (os error 20)", true},
      {"a directory as brindle.db",
       [](auto& root) { std::filesystem::create_directories(shell_data_dir(root) / "brindle.db"); }, {},
       "brindle: panic: state init: unable to open database file", true},
      {"the context thread", [](auto&) {}, {{"BRINDLE_TESTHOST_FAIL", "context-thread"}},
       "brindle: panic: unable to create thread with 8MiB stack: ", false},
      {"the tray", [](auto&) {}, {{"BRINDLE_TESTHOST_FAIL", "tray"}},
       "brindle: panic: Failed to setup app: tray icon: ", true},
  };
  for (auto& c : cases) {
    TempDir dir("brindle-shell");
    c.prepare(dir.path());
    auto shell = ShellProcess::start({.root = dir.path(), .env = c.env});
    // No signal is sent: the process has to end by itself.
    EXPECT_EQ(shell->wait_exit(), 101) << c.what;
    // Searched for as a part of the output, because some texts are only the fixed beginning, such
    // as "tray icon: ", before the actual reason.
    EXPECT_NE(shell->stderr_text().find(c.text), std::string::npos) << c.what << "\n" << shell->stderr_text();
    EXPECT_EQ(shell->mark_count("window-created"), c.window ? 1 : 0) << c.what;
    EXPECT_EQ(shell->mark_count("ready"), 0) << c.what;
  }
}

TEST(ShellLifecycle, SecondStartOnTheBusBringsTheWindowForwardAndEnds) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  auto bus = own_bus(dir);
  ASSERT_TRUE(bus);
  auto display = own_display();
  ASSERT_TRUE(display);
  const std::string x = display->name();
  // The first start gets a service argument as well and must still show its window, which the next
  // lines wait for and look up.
  auto first = ShellProcess::start({.root = dir.path() / "first", .bus_address = bus->address(),
                                    .display = x, .args = {"--gapplication-service"}});
  ASSERT_TRUE(first->wait_mark("page-loaded")) << first->stderr_text();
  auto window = shell_window(first->pid(), x);
  ASSERT_TRUE(window);
  // None of these arguments may change the outcome: the second start does not show a help text in
  // place of raising the window, nor stay on as a service.
  std::vector<std::vector<std::string>> arg_lists = {{}, {"a.txt"}, {"--help"}, {"--gapplication-service"}};
  int n = 0;
  for (auto& args : arg_lists) {
    ASSERT_TRUE(run_output("xdotool windowminimize --sync " + *window, x));
    // The window must be seen as hidden first; otherwise finding it visible later would prove
    // nothing about the second start.
    ASSERT_TRUE(eventually([&] { return xprop(*window, "_NET_WM_STATE", x).find("_NET_WM_STATE_HIDDEN") != std::string::npos; }, 10s));
    // Each second start gets its own empty folder, so that any data folder created by it would
    // show up.
    auto root = dir.path() / ("second" + std::to_string(n));
    auto start = std::chrono::steady_clock::now();
    auto second = ShellProcess::start({.root = root, .bus_address = bus->address(), .display = x, .args = args});
    EXPECT_EQ(second->wait_exit(10s), 0) << second->stderr_text();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The time is recorded for reading only; the sole limit is the 10-second wait above.
    RecordProperty("second_start_ms_" + std::to_string(n), std::to_string(took.count()));
    EXPECT_EQ(second->mark_count("setup-step-1"), 0);
    EXPECT_FALSE(std::filesystem::exists(shell_data_dir(root)));
    // Raised before the wait, which asks for the n-th mark: the first round waits for one, the
    // fourth for four. An earlier round's mark therefore cannot satisfy a later one.
    ++n;
    ASSERT_TRUE(first->wait_mark("second-start-seen", 10s, n)) << first->stderr_text();
    // Un-minimised, mapped and active.
    EXPECT_TRUE(eventually([&] { return xprop(*window, "_NET_WM_STATE", x).find("_NET_WM_STATE_HIDDEN") == std::string::npos; }, 10s))
        << xprop(*window, "_NET_WM_STATE", x);
    EXPECT_TRUE(eventually([&] { return run_output("xwininfo -id " + *window, x).value_or("").find("IsViewable") != std::string::npos; }, 10s));
    EXPECT_TRUE(eventually([&] {
      auto active = run_output("xdotool getactivewindow", x);
      // Compared as numbers, so a line end or spaces in a tool's output do not matter.
      return active && std::stoul(*active) == std::stoul(*window);
    }, 10s)) << "openbox did not activate the window";
  }
  // The first process was only brought forward four times; it never ran its setup again.
  EXPECT_EQ(first->mark_count("setup-step-1"), 1);
  ::kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->wait_exit(), 0) << first->stderr_text();
}

TEST(ShellLifecycle, WithoutABusTheLockKeepsASecondStartOut) {
  BRINDLE_REQUIRE_X11();
  struct Case {
    const char* what;
    bool unset_runtime;
  } cases[] = {{"a bus address naming no socket", false}, {"XDG_RUNTIME_DIR unset as well", true}};
  for (auto& c : cases) {
    TempDir dir("brindle-shell");
    // The address is well formed but nothing listens there, so the connection fails and only the
    // lock file is left to tell the two starts apart.
    std::string dead_bus = "unix:path=" + (dir.path() / "no-such-socket").string();
    // Both starts share their folders, as two starts of one user do.
    ShellStart how{.root = dir.path(), .bus_address = dead_bus, .unset_runtime_dir = c.unset_runtime};
    auto first = ShellProcess::start(how);
    ASSERT_TRUE(first->wait_mark("ready")) << c.what << first->stderr_text();
    auto second = ShellProcess::start(how);
    EXPECT_EQ(second->wait_exit(10s), 0) << c.what;
    // Read after the process has ended, so its message is complete.
    std::string err = second->stderr_text();
    EXPECT_NE(err.find("brindle: another instance is running ("), std::string::npos) << c.what << err;
    // The lock lies in the runtime folder when there is one, and otherwise in the cache folder.
    auto lock_dir = c.unset_runtime ? dir.path() / "cache/ru.brindle.desktop" : dir.path() / "run/ru.brindle.desktop";
    EXPECT_NE(err.find((lock_dir / "instance.lock").string()), std::string::npos) << c.what << err;
    EXPECT_EQ(second->mark_count("window-created"), 0);
    // A wait of 0 ms is just a look: the refused second start must not have ended the first.
    EXPECT_FALSE(first->wait_exit(0ms)) << "the first start still runs";
    ::kill(first->pid(), SIGTERM);
    EXPECT_EQ(first->wait_exit(), 0);
  }
}

// The second start uses the same folder. The inner block makes sure that the first process has
// ended and its object is gone before that.
TEST(ShellLifecycle, PageStorageSurvivesAnImmediateExit) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  {
    auto shell = ShellProcess::start({.root = dir.path()});
    ASSERT_TRUE(shell->wait_mark("page-loaded"));
    // The starting state is checked, because the later "light" only means something if the page
    // was dark before.
    EXPECT_EQ(shell->eval("return document.documentElement.classList.contains('dark')"), true);
    // The value is stored and the exit called in one script, which leaves no pause for a delayed
    // write. It is sent without awaiting an answer, since the process may end before giving one.
    shell->request({{"eval", "localStorage.setItem('ostrel-theme', 'light'); window.__BRINDLE__.core.invoke('test_exit'); return 0;"}});
    EXPECT_EQ(shell->wait_exit(), 0);
  }
  auto shell = ShellProcess::start({.root = dir.path()});
  ASSERT_TRUE(shell->wait_mark("page-loaded"));
  EXPECT_EQ(shell->eval("return localStorage.getItem('ostrel-theme')"), "light");
  // The stored value must also take effect when the page loads, not merely be readable.
  EXPECT_EQ(shell->eval("return document.documentElement.classList.contains('dark')"), false);
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

// Finds the direct children of parent that are WebKit page processes by reading every
// /proc/PID/stat.
std::vector<pid_t> web_processes_of(pid_t parent) {
  std::vector<pid_t> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    // Only the folders named by a number are processes.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string stat = read_file(e.path() / "stat");
    // The process name stands in brackets and may itself contain spaces or brackets, so the last
    // ")" marks its end.
    auto close = stat.rfind(')');
    // The kernel cuts process names to 15 characters, so "WebKitWebProcess" appears without its
    // last letter.
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    // Skips the bracket and the space after it. From "123 (WebKitWebProces) S 77 ..." this reads
    // the state "S" and then the parent 77.
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(ShellLifecycle, AKilledWebProcessIsReloaded) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  auto shell = ShellProcess::start({.root = dir.path()});
  ASSERT_TRUE(shell->wait_mark("page-loaded"));
  auto pids = web_processes_of(shell->pid());
  // With exactly one there is no doubt which process to kill.
  ASSERT_EQ(pids.size(), 1u);
  ::kill(pids[0], SIGKILL);
  // Waits for the second "page-loaded"; the first is already there from the start.
  ASSERT_TRUE(shell->wait_mark("page-loaded", 20s, 2)) << shell->stderr_text();
  // The reloaded page needs a working channel in its new process, not just its contents.
  EXPECT_EQ(shell->eval("return await window.__BRINDLE__.core.invoke('app_version')"), "0.1.13");
  std::string err = shell->stderr_text();
  EXPECT_NE(err.find("brindle: the page's web process crashed; reloading the page"), std::string::npos) << err;
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

}  // namespace
}  // namespace brindle_test
