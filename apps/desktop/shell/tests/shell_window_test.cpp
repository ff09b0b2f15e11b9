// The window on a 1920 x 1080 screen of its own, a screenshot of the first paint, and the
// restart of the program image in the same process, also into an installed update.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <nlohmann/json.hpp>

#include "brindle/encoding.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/fake_http.hpp"
#include "brindle_test/private_bus.hpp"
#include "brindle_test/private_display.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "shell_process.hpp"
#include "minisign_keys.hpp"
#include "x11_tools.hpp"

namespace brindle_test {
namespace {

using namespace std::chrono_literals;

// Judges the window by what X tools report on a private display, so its size and frame come from
// the window manager's side and not from the program. SIGTERM at the end has to give exit status
// 0.
TEST(ShellWindow, OneFramedResizableWindowOfTheConfiguredSize) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  std::string error;
  auto display = PrivateDisplay::start(1920, 1080, &error);
  ASSERT_TRUE(display) << error;
  const std::string x = display->name();
  auto shell = ShellProcess::start({.root = dir.path(), .display = x});
  ASSERT_TRUE(shell->wait_mark("page-loaded")) << shell->stderr_text();
  auto w = shell_window(shell->pid(), x);
  ASSERT_TRUE(w);
  std::string info = run_output("xwininfo -id " + *w, x).value_or("");
  EXPECT_NE(info.find("Width: 1280"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
  EXPECT_NE(xprop(*w, "_NET_WM_NAME", x).find("\"Parlevo\""), std::string::npos);
  std::string hints = xprop(*w, "WM_NORMAL_HINTS", x);
  // xprop prints this phrase only when the window sets a maximum size, as a window of fixed size
  // does.
  EXPECT_EQ(hints.find("program specified maximum size"), std::string::npos) << "not resizable: " << hints;
  std::string extents = xprop(*w, "_NET_FRAME_EXTENTS", x);
  // Checked before the zero test below: a missing property is printed without "=", and would pass
  // that test although there is no frame at all.
  EXPECT_NE(extents.find("="), std::string::npos) << extents;
  EXPECT_EQ(extents.find("= 0, 0, 0, 0"), std::string::npos) << "no frame: " << extents;
  EXPECT_EQ(xprop(*w, "_NET_WM_STATE", x).find("SKIP_TASKBAR"), std::string::npos);
  std::string icon = run_output("xprop -id " + *w + " -notype _NET_WM_ICON", x).value_or("");
  EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

// Runs on the inherited display without a session bus, since neither is given to start.
TEST(ShellWindow, FirstPaintScreenshot) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  auto shell = ShellProcess::start({.root = dir.path()});
  ASSERT_TRUE(shell->wait_mark("page-loaded"));
  // The picture is taken only after the page's own promise has resolved; page-loaded alone does
  // not say that the fixture has finished.
  shell->eval("await window.fixtureReady; return 0;");
  std::filesystem::create_directories(BRINDLE_SCREENS_DIR);
  auto png = std::filesystem::path(BRINDLE_SCREENS_DIR) / "shell-first-paint.png";
  auto answer = shell->request({{"snapshot", png.string()}});
  EXPECT_EQ(answer.value("value", false), true) << answer.dump();
  // A low bound on the size: it shows that a file with content was written, not what the picture
  // holds.
  EXPECT_GT(std::filesystem::file_size(png), 1000u);
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

// Open descriptors by kind ("socket", "pipe", "anon_inode:[eventfd]", or the file's path).
std::map<std::string, int> descriptor_kinds(pid_t pid) {
  // Counting by kind and not by number lets two moments be compared: a socket reopened under
  // another inode still counts as a socket.
  std::map<std::string, int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    // Cuts the inode off, so "socket:[4711]" and "socket:[4712]" both become "socket". An
    // "anon_inode:[eventfd]" keeps its brackets, which name the kind, and a plain path has no ":["
    // to cut.
    if (auto colon = target.find(":["); colon != std::string::npos && !target.starts_with("anon_inode")) target = target.substr(0, colon);
    out[target]++;
  }
  return out;
}

// Asks the bus daemon which process owns the program's name. The reply looks like "(uint32
// 1234,)", so callers search for the pid with its brackets and 123 cannot match 1234; a failed
// command gives an empty string.
std::string bus_name_owner_pid(const std::string& bus) {
  return run_output("DBUS_SESSION_BUS_ADDRESS=" + bus +
                    " gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus"
                    " --method org.freedesktop.DBus.GetConnectionUnixProcessID ru.brindle.desktop")
      .value_or("");
}

// The restart replaces the image by exec, so pid and pipes stay the same and one ShellProcess
// follows all the images. Its marks add up over the restarts, which is why the expected counts
// grow with n.
TEST(ShellWindow, RestartRunsTheNewImageInTheSameProcess) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  std::string error;
  auto bus = PrivateBus::start(dir.path() / "bus", &error);
  ASSERT_TRUE(bus) << error;
  auto shell = ShellProcess::start({.root = dir.path(), .bus_address = bus->address()});
  ASSERT_TRUE(shell->wait_mark("page-loaded")) << shell->stderr_text();
  std::this_thread::sleep_for(500ms);
  // The baseline for the descriptor check at the end, taken after a pause so that start-up work
  // can settle; the same pause comes before the second count.
  auto fresh = descriptor_kinds(shell->pid());
  const int restarts = 20;
  for (int n = 1; n <= restarts; ++n) {
    // The page does not await the restart, and the answer is ignored: an image replaced before it
    // replies would give an error here, which eval would report as a test failure.
    shell->request({{"eval", "window.__BRINDLE__.core.invoke('test_restart'); return 0;"}});
    // The first start left one page-loaded mark, so restart n is complete at mark n + 1: the first
    // waits for the second mark, the twentieth for the twenty-first.
    ASSERT_TRUE(shell->wait_mark("page-loaded", 30s, n + 1)) << "restart " << n << "\n" << shell->stderr_text();
    EXPECT_EQ(shell->mark_count("exit-handler:ExitRequested"), n);
    EXPECT_EQ(shell->mark_count("exit-handler:Exit"), n);
    EXPECT_EQ(shell->mark_count("context-built"), n + 1);
  }
  EXPECT_FALSE(shell->wait_exit(0ms)) << "the process ended";
  // The same process owns the name and the lock and shows its window.
  EXPECT_NE(bus_name_owner_pid(bus->address()).find("(uint32 " + std::to_string(shell->pid()) + ",)"), std::string::npos)
      << bus_name_owner_pid(bus->address());
  EXPECT_TRUE(shell_window(shell->pid()));
  // Same root but no bus, so this start cannot learn of the first one through the bus name; what
  // turns it away is the lock.
  auto second = ShellProcess::start({.root = dir.path(), .bus_address = ""});
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_NE(second->stderr_text().find("another instance is running"), std::string::npos) << "the lock is not held";
  // Nothing a fresh start lacks: every kind of descriptor at most as often as then.
  std::this_thread::sleep_for(500ms);
  // fresh[kind] yields 0 for a kind the baseline did not have, so even one descriptor of a new
  // kind fails, as does a leak that adds one per restart.
  for (auto& [kind, count] : descriptor_kinds(shell->pid()))
    EXPECT_LE(count, fresh[kind]) << kind;
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

// Takes the update from a local server: latest.json names the version, the address of the binary
// and its signature. The program under test is a copy in the temporary folder, because the update
// overwrites the file it runs from.
TEST(ShellWindow, AnInstalledUpdateRestartsTheProcessIntoTheNewImage) {
  BRINDLE_REQUIRE_X11();
  TempDir dir("brindle-shell");
  std::string error;
  auto bus = PrivateBus::start(dir.path() / "bus", &error);
  ASSERT_TRUE(bus) << error;
  // The installed program: a copy of the test executable. The newer build: the same image with
  // bytes of its own after its end, which the loader never reads.
  std::filesystem::create_directories(dir.path() / "bin");
  const auto program = dir.path() / "bin" / "brindle-desktop-testhost";
  std::filesystem::copy_file(BRINDLE_TESTHOST_PATH, program);
  // The added bytes make the two files differ, so the comparison at the end can tell the installed
  // build from the copy it replaced.
  const std::string newer = read_file(BRINDLE_TESTHOST_PATH) + "\nbrindle test build 0.1.14\n";
  brindle::update::testing::MinisignKeys keys(dir.path(), "release");
  FakeHttpServer server;
  server.route("GET", "/brindle-0.1.14", Reply::text(200, newer));
  // The signature is made over all of newer, added bytes included, and must be renewed whenever
  // the served content changes.
  server.route("GET", "/latest.json",
               Reply::json(200, {{"version", "0.1.14"},
                                 {"pub_date", "2026-12-01T10:00:00Z"},
                                 {"platforms", {{"linux-x86_64", {{"url", server.base_url() + "/brindle-0.1.14"},
                                                                  {"signature", brindle::base64_encode(keys.sign(newer))}}}}}}));
  auto shell = ShellProcess::start({.root = dir.path(),
                                    .bus_address = bus->address(),
                                    .env = {{"BRINDLE_TESTHOST_UPDATE_ENDPOINT", server.base_url() + "/latest.json"},
                                            {"BRINDLE_TESTHOST_UPDATE_PUBKEY", keys.pubkey()}},
                                    .program = program});
  ASSERT_TRUE(shell->wait_mark("page-loaded")) << shell->stderr_text();
  // The catch keeps a failed update from becoming an unhandled rejection in the page; the test
  // notices the failure by the second page-loaded mark not coming.
  shell->request({{"eval", "window.__BRINDLE__.core.invoke('install_update').catch(e => window.updateError = String(e)); return 0;"}});
  ASSERT_TRUE(shell->wait_mark("page-loaded", 120s, 2)) << shell->stderr_text();
  EXPECT_EQ(shell->mark_count("exit-handler:ExitRequested"), 1);
  EXPECT_EQ(shell->mark_count("exit-handler:Exit"), 1);
  // One context from the first image and one from the new one.
  EXPECT_EQ(shell->mark_count("context-built"), 2);
  // The same process runs the installed file, which holds the newer build's bytes.
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(shell->pid()) + "/exe"), program);
  // A plain comparison inside EXPECT_TRUE, so a mismatch prints the short message and not two
  // whole binaries.
  EXPECT_TRUE(read_file(program) == newer) << "the program file is not the newer build";
  EXPECT_NE(bus_name_owner_pid(bus->address()).find("(uint32 " + std::to_string(shell->pid()) + ",)"), std::string::npos);
  EXPECT_TRUE(shell_window(shell->pid()));
  ::kill(shell->pid(), SIGTERM);
  EXPECT_EQ(shell->wait_exit(), 0);
}

}  // namespace
}  // namespace brindle_test
