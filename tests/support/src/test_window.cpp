/*
 * Runs a helper process that shows a test window and drives it over two pipes. Opening spawns the
 * helper and waits for its ready line, which carries the window id. After that, each command
 * writes one line and blocks for one reply line, so calls run in lockstep and share one read
 * buffer. Toggling goes by signal and has no reply. Closing, also done by the destructor, ends the
 * helper and collects its exit status.
 */
#include "brindle_test/test_window.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace brindle_test {

namespace {
// Polls every 10 ms, so 5000 means up to 500 tries, about five seconds. After that the child is
// killed, and the blocking wait leaves no zombie.
void reap(pid_t pid, int wait_ms) {
  for (int waited = 0; waited < wait_ms; waited += 10) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    usleep(10'000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}
}  // namespace

std::unique_ptr<TestWindow> TestWindow::open(const TestWindowOptions& o, std::string* error) {
  auto fail = [&](const std::string& why) -> std::unique_ptr<TestWindow> {
    if (error) *error = why;
    return nullptr;
  };
  std::vector<std::string> args = {BRINDLE_TEST_WINDOW_PATH, "--title", o.title, "--width", std::to_string(o.width),
                                   "--height", std::to_string(o.height), "--x", std::to_string(o.x), "--y",
                                   std::to_string(o.y)};
  if (!o.pattern.empty()) args.insert(args.end(), {"--pattern", o.pattern});
  if (!o.alt.empty()) args.insert(args.end(), {"--alt", o.alt});
  if (o.tool) args.push_back("--tool");
  if (o.no_title) args.push_back("--no-title");
  if (o.animate) args.push_back("--animate");
  // These pointers reach into the strings of args, so args must not change or go away before the
  // spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) return fail("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail("pipe failed");
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 clears close-on-exec on 0 and 1 only. The child's other pipe copies vanish at exec, so it
  // does not hold its own stdin open and can see it end.
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return fail("cannot start " + args[0]);
  }
  // From here the object owns the pid and both descriptors, so a failed return below also shuts
  // the child down through the destructor.
  std::unique_ptr<TestWindow> w(new TestWindow());
  w->pid_ = pid;
  w->to_child_ = in_pipe[1];
  w->from_child_ = out_pipe[0];
  auto line = w->read_line(10'000);
  if (!line || line->rfind("ready 0x", 0) != 0) return fail("test window did not become ready");
  // "ready 0x1a00003" gives id_ "0x1a00003" and, past the 0x, xid_ 27262979.
  w->id_ = line->substr(6);
  w->xid_ = static_cast<std::uint32_t>(std::strtoul(w->id_.c_str() + 2, nullptr, 16));
  return w;
}

TestWindow::~TestWindow() { close(); }

std::optional<std::string> TestWindow::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Look in the buffer first: one read may bring more than a line, and the rest stays for the
    // next call.
    auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{from_child_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, so signals do not extend
    // the wait.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(from_child_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<std::size_t>(n));
  }
}

bool TestWindow::command(const std::string& line, std::string* answer) {
  if (to_child_ < 0) return false;
  std::string s = line + "\n";
  if (::write(to_child_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) return false;
  auto reply = read_line(10'000);
  if (!reply) return false;
  if (answer) *answer = *reply;
  return reply->rfind("error", 0) != 0;
}

bool TestWindow::set_pattern(const std::string& pattern) { return command("pattern " + pattern, nullptr); }
bool TestWindow::raise() { return command("raise", nullptr); }
bool TestWindow::unmap() { return command("unmap", nullptr); }
bool TestWindow::map() { return command("map", nullptr); }
bool TestWindow::destroy_window() { return command("destroy", nullptr); }

std::optional<WindowGeometry> TestWindow::geometry() {
  std::string a;
  if (!command("geometry", &a)) return std::nullopt;
  WindowGeometry g;
  // After destroy_window the helper still answers, with "geometry -1 -1 0 0", so callers get those
  // values and not nullopt.
  if (std::sscanf(a.c_str(), "geometry %d %d %d %d", &g.x, &g.y, &g.width, &g.height) != 4) return std::nullopt;
  return g;
}

void TestWindow::toggle() {
  if (pid_ > 0) kill(pid_, SIGUSR1);
}

void TestWindow::close() {
  // pid_ doubles as the open flag, which makes a second close do nothing.
  if (pid_ <= 0) return;
  if (to_child_ >= 0) {
    (void)!::write(to_child_, "close\n", 6);
    ::close(to_child_);
    to_child_ = -1;
  }
  reap(pid_, 5000);
  pid_ = -1;
  if (from_child_ >= 0) ::close(from_child_);
  from_child_ = -1;
}

std::string unique_window_title(const std::string& prefix) {
  // The pid separates processes and the counter separates calls within one: "cap #4120-0", then
  // "cap #4120-1".
  static std::atomic<unsigned> counter{0};
  return prefix + " #" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

}  // namespace brindle_test
