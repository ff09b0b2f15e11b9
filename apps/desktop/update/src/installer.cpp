/*
 * Puts a new program file in place through a temporary file and a rename, so that the program's
 * path names either the old file or the complete new one. install_program clears the temporary
 * files of other processes, then writes, flushes and renames its own; the helpers build and
 * recognise the temporary names, which carry the pid. Apart from that, the running program's path
 * is kept in a global behind a mutex, set by remember_program_path and copied out by
 * remembered_program_path.
 */
#include "brindle/update/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "brindle/encoding.hpp"

namespace brindle::update {
namespace {

std::mutex g_path_mutex;
std::optional<std::filesystem::path> g_program_path;

std::unexpected<Error> install_error(const std::filesystem::path& path, int errnum) {
  return fail(os_error(errnum).context(path_to_text_lossy(path)).context("update install"));
}

std::string temp_prefix(const std::filesystem::path& program) {
  return "." + program.filename().string() + ".update-";
}

// "{prefix}{pid}-XXXXXX" of a pid other than ours.
bool is_foreign_leftover(std::string_view name, std::string_view prefix, std::string_view own_pid) {
  if (!name.starts_with(prefix)) return false;
  name.remove_prefix(prefix.size());
  // With the prefix ".app.update-", the name ".app.update-412-aB3xYz" leaves "412-aB3xYz": dash is
  // 3 and 10 - 3 - 1 = 6 characters follow, as many as mkostemp fills in. Names of another shape
  // are left alone.
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || name.size() - dash - 1 != 6) return false;
  std::string_view pid = name.substr(0, dash);
  if (pid.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return pid != own_pid;
}

Status remove_leftovers(const std::filesystem::path& folder, const std::filesystem::path& program) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return install_error(folder, ec.value());
  const std::string prefix = temp_prefix(program);
  const std::string own = std::to_string(::getpid());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (is_foreign_leftover(it->path().filename().string(), prefix, own)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);  // best effort: another run may hold it
    }
  }
  return {};
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // write may take fewer bytes than asked, so the loop goes on with the rest; an interrupted
    // call is repeated.
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> remember_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(os_error(ec.value()).context("/proc/self/exe"));
  std::lock_guard lock(g_path_mutex);
  g_program_path = path;
  return path;
}

std::optional<std::filesystem::path> remembered_program_path() {
  std::lock_guard lock(g_path_mutex);
  return g_program_path;
}

Status install_program(const std::filesystem::path& program, std::span<const std::uint8_t> bytes) {
  const std::filesystem::path folder = program.parent_path().empty() ? "." : program.parent_path();
  BRINDLE_TRYV(remove_leftovers(folder, program));
  // Read before anything is written: a missing program ends the install here, with no temporary
  // file made.
  struct stat old {};
  if (::stat(program.c_str(), &old) != 0) return install_error(program, errno);

  // The same folder as the program, because rename cannot cross file systems.
  std::string temp = (folder / (temp_prefix(program) + std::to_string(::getpid()) + "-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return install_error(temp, errno);
  // errno is passed in as a value, taken before close and unlink can change it.
  auto abandon = [&](int errnum) {
    ::close(fd);
    ::unlink(temp.c_str());
    return install_error(temp, errnum);
  };
  if (auto written = write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(std::move(written).error().context(temp).context("update install"));
  }
  // Flushed before the rename, or a crash could leave the program's name on a file whose data
  // never reached the disk.
  if (::fsync(fd) != 0) return abandon(errno);
  // mkostemp creates the file with mode 0600, so without this step the new program could not be
  // executed.
  if (::fchmod(fd, old.st_mode & 07777) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int errnum = errno;
    ::unlink(temp.c_str());
    return install_error(temp, errnum);
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    int errnum = errno;
    ::unlink(temp.c_str());
    return install_error(program, errnum);
  }
  // The rename itself is made durable by flushing the folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return install_error(folder, errno);
  int rc = ::fsync(dir);
  int errnum = errno;
  ::close(dir);
  if (rc != 0) return install_error(folder, errnum);
  return {};
}

}  // namespace brindle::update
