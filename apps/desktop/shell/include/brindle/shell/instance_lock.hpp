#pragma once
// The advisory lock that keeps a second start out when there is no session bus to tell the
// running instance apart (GLib then makes every start primary).
#include <filesystem>
#include <optional>
#include <utility>

#include "brindle/error.hpp"

namespace brindle::app {

class InstanceLock {
 public:
  // Takes the lock file `dir`/instance.lock (close-on-exec). None when another process holds it.
  static Result<std::optional<InstanceLock>> take(const std::filesystem::path& dir);
  InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  InstanceLock& operator=(InstanceLock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~InstanceLock();
  int fd() const { return fd_; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace brindle::app
