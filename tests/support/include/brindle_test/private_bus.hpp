#pragma once
// A D-Bus session bus of one test's own (a dbus-daemon started here and stopped by its pid), so
// that programs of parallel tests never meet on one bus.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace brindle_test {

class PrivateBus {
 public:
  // Starts the daemon with its socket in `dir`; null with `error` set when it cannot.
  static std::unique_ptr<PrivateBus> start(const std::filesystem::path& dir, std::string* error = nullptr);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // "unix:path=..."
  const std::string& address() const { return address_; }
  pid_t pid() const { return pid_; }

 private:
  PrivateBus(std::string address, pid_t pid) : address_(std::move(address)), pid_(pid) {}
  std::string address_;
  pid_t pid_;
};

}  // namespace brindle_test
