#include "brindle/app/folder_probe.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "brindle/app/path_text.hpp"
#include "brindle/thread.hpp"

namespace brindle::app {

namespace {

constexpr std::string_view kProbeBytes = "brindle";
// Longer waits are cut to this, so the time arithmetic of the wait cannot overflow.
constexpr std::uint64_t kLongestWaitSeconds = 100ull * 365 * 24 * 3600;

Error cannot_write(int errnum) { return os_error(errnum).context("в папку нельзя писать"); }

}  // namespace

Status write_probe(const std::filesystem::path& folder) {
  if (auto nul = refuse_nul_bytes(folder.native()); !nul) return fail(std::move(nul).error().context("не удалось создать папку"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(os_error(ec.value()).context("не удалось создать папку"));

  const std::filesystem::path probe = folder / kProbeFileName;
  // The folder may be shared: a link planted as the probe file must not get its target truncated.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(cannot_write(errno));
  std::string_view rest = kProbeBytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(cannot_write(err));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // A full or failing network volume may report the write only at close.
  if (::close(fd) != 0 && errno != EINTR) return fail(cannot_write(errno));
  ::unlink(probe.c_str());
  return {};
}

void folder_probe_thread(std::filesystem::path folder, Sender<Status> result) {
  Status outcome = write_probe(folder);
  result.try_send(std::move(outcome));
}

Status probe_folder_with_timeout(const std::filesystem::path& folder, std::uint64_t seconds) {
  auto [tx, rx] = make_channel<Status>(1);
  BRINDLE_TRYV(spawn_detached("", [folder, tx = std::move(tx)]() mutable { folder_probe_thread(folder, std::move(tx)); }));
  std::optional<Status> outcome;
  auto wait = std::chrono::seconds(std::min(seconds, kLongestWaitSeconds));
  if (rx.recv_timeout(wait, outcome) == RecvStatus::Received) return std::move(*outcome);
  return fail(fmt::format("папка не ответила за {} с — том отключён или недоступен?", seconds));
}

}  // namespace brindle::app
