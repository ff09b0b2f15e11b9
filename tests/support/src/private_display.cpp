/*
 * Runs an Xvfb server with openbox on it as children of the test process. start() lets Xvfb pick a
 * free display number, reads it from a pipe, then waits until the window manager has announced
 * itself on the root window. A failure after the object is made drops it, and its destructor stops
 * whatever was started, window manager before server.
 */
#include "brindle_test/private_display.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace brindle_test {

namespace {

// Looks the program up on PATH, discards its output and returns its pid, or -1 when posix_spawnp
// reports an error; stop() ignores such a pid.
pid_t spawn(std::vector<std::string> args, int fd_to_keep = -1) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  (void)fd_to_keep;
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Polls for about a second (100 times 10 ms) after SIGTERM before it kills. The waitpid calls also
// reap the child, so no zombie is left.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

std::unique_ptr<PrivateDisplay> PrivateDisplay::start(int width, int height, std::string* error) {
  std::unique_ptr<PrivateDisplay> d(new PrivateDisplay());
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);  // the write end alone reaches Xvfb
  d->xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                    std::to_string(width) + "x" + std::to_string(height) + "x24", "+extension", "RANDR",
                    "-nolisten", "tcp", "-noreset"});
  ::close(fds[1]);
  // The number ends at a newline, or at end of file if Xvfb exits without writing one. That end
  // comes only because the parent has closed its own copy of the write end.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (d->xvfb_ <= 0 || number.empty()) {
    if (error) *error = "Xvfb did not start";
    return nullptr;
  }
  d->name_ = ":" + number;
  std::string env_prefix = "DISPLAY=" + d->name_ + " ";
  d->wm_ = spawn({"env", "DISPLAY=" + d->name_, "openbox", "--sm-disable"});
  // 200 tries with 50 ms between them give openbox at least 10 seconds.
  for (int i = 0; i < 200; ++i) {
    std::string cmd = "xprop -display " + d->name_ + " -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'";
    if (std::system(cmd.c_str()) == 0) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (error) *error = "openbox did not start on " + d->name_;
  return nullptr;
}

PrivateDisplay::~PrivateDisplay() {
  stop(wm_);
  stop(xvfb_);
}

}  // namespace brindle_test
