/*
 * Lets one running instance hold a directory through an exclusive flock, kept for as long as the
 * descriptor in InstanceLock stays open.
 */
#include "brindle/shell/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace brindle::app {

Result<std::optional<InstanceLock>> InstanceLock::take(const std::filesystem::path& dir) {
  auto path = dir / "instance.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno).context("open " + path.string()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, so it is saved first.
    int e = errno;
    ::close(fd);
    // An empty optional means another holder, not a failure.
    if (e == EWOULDBLOCK) return std::optional<InstanceLock>{};
    return fail(os_error(e).context("flock " + path.string()));
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace brindle::app
