/*
 * Starts a dbus-daemon on a socket in the caller's directory and ends it when the object goes. The
 * daemon forks into the background and so is no child to wait for: start() learns its pid from the
 * printed output, and the destructor signals that pid.
 */
#include "brindle_test/private_bus.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace brindle_test {

std::unique_ptr<PrivateBus> PrivateBus::start(const std::filesystem::path& dir, std::string* error) {
  std::filesystem::create_directories(dir);
  std::string address = "unix:path=" + (dir / "bus").string();
  std::string cmd = "dbus-daemon --session --fork --nopidfile --print-pid=1 --address=" + address + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    if (error) *error = "popen dbus-daemon failed";
    return nullptr;
  }
  char buf[64] = {0};
  bool got = fgets(buf, sizeof buf, p) != nullptr;
  int rc = pclose(p);
  pid_t pid = got ? static_cast<pid_t>(std::atol(buf)) : 0;
  if (rc != 0 || pid <= 0) {
    if (error) *error = "dbus-daemon did not start";
    return nullptr;
  }
  return std::unique_ptr<PrivateBus>(new PrivateBus(address, pid));
}

PrivateBus::~PrivateBus() {
  ::kill(pid_, SIGTERM);
  // Signal 0 delivers nothing and only tells whether the pid still exists; 100 rounds of 10 ms
  // give it about a second to exit.
  for (int i = 0; i < 100 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(pid_, SIGKILL);
}

}  // namespace brindle_test
