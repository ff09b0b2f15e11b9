#include "brindle/unique_fd.hpp"
#include "brindle/data_protection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "brindle/encoding.hpp"
#include "brindle/sodium_init.hpp"

namespace brindle {

namespace {

using Key = std::array<std::uint8_t, crypto_secretbox_KEYBYTES>;

using Fd = UniqueFd;

std::string text(const std::filesystem::path& path) { return path_to_text_lossy(path); }

Error os_error_at(int errnum, const std::string& what) { return os_error(errnum).context(what); }

// Owned by this user and closed to everyone else in the bits of `others`.
Status check_private(const struct stat& st, const std::string& what, mode_t others) {
  if (st.st_uid != ::geteuid()) return fail(fmt::format("{} is owned by another user (uid {})", what, st.st_uid));
  if ((st.st_mode & others) != 0)
    return fail(fmt::format("{} is open to other users (mode {:04o})", what, st.st_mode & 07777));
  return {};
}

enum class KeyFile { Good, Missing, WrongSize };

// The key at `path`; Missing when there is no file, WrongSize when it does not hold exactly one key.
Result<KeyFile> read_key(const std::filesystem::path& path, Key& key) {
  const std::string what = "data protection key " + text(path);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.fd < 0) {
    if (errno == ENOENT) return KeyFile::Missing;
    return fail(os_error_at(errno, "open " + what));
  }
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return fail(os_error_at(errno, "stat " + what));
  if (!S_ISREG(st.st_mode)) return fail(what + " is not a regular file");
  BRINDLE_TRYV(check_private(st, what, 0077));
  std::array<std::uint8_t, crypto_secretbox_KEYBYTES + 1> buf{};
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd.fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_at(errno, "read " + what));
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got != key.size()) return KeyFile::WrongSize;
  std::copy_n(buf.begin(), key.size(), key.begin());
  sodium_memzero(buf.data(), buf.size());
  return KeyFile::Good;
}

Status sync_folder(const std::filesystem::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.fd < 0 || ::fsync(fd.fd) != 0) return fail(os_error_at(errno, "sync data protection folder " + text(dir)));
  return {};
}

// A new key, whole and on disk under a name of its own in `dir` (so that no reader ever sees a
// part of it), then given the final name: by link(), which fails when another process was
// first (none when `replace` is false and the name exists), or by rename() over a broken file.
Result<std::optional<Key>> install_new_key(const std::filesystem::path& dir, const std::filesystem::path& path,
                                           bool replace) {
  std::array<std::uint8_t, 8> tag{};
  randombytes_buf(tag.data(), tag.size());
  char hex[2 * sizeof tag + 1];
  sodium_bin2hex(hex, sizeof hex, tag.data(), tag.size());
  const std::filesystem::path temp = dir / fmt::format("data-protection.key.{}-{}.tmp", ::getpid(), hex);
  Key key{};
  randombytes_buf(key.data(), key.size());
  {
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.fd < 0) return fail(os_error_at(errno, "create data protection key " + text(temp)));
    bool ok = ::write(fd.fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.fd) == 0;
    if (!ok) {
      int e = errno;
      ::unlink(temp.c_str());
      return fail(os_error_at(e, "write data protection key " + text(temp)));
    }
  }
  int rc = replace ? ::rename(temp.c_str(), path.c_str()) : ::link(temp.c_str(), path.c_str());
  int e = errno;
  ::unlink(temp.c_str());  // after rename() the name is gone already
  if (rc != 0) {
    sodium_memzero(key.data(), key.size());
    if (!replace && e == EEXIST) return std::optional<Key>();  // another process won: use theirs
    return fail(os_error_at(e, "install data protection key " + text(path)));
  }
  BRINDLE_TRYV(sync_folder(dir));
  return std::optional<Key>(key);
}

// A key file of the wrong size (left by a crash of an older version between creating and writing
// it) never worked as a key: every use failed, so nothing was sealed with it and it can be
// replaced. The folder's lock makes one process do it while the others wait and read its key.
Result<Key> replace_broken_key(const std::filesystem::path& dir, const std::filesystem::path& path) {
  Fd lock(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (lock.fd < 0 || ::flock(lock.fd, LOCK_EX) != 0)
    return fail(os_error_at(errno, "lock data protection folder " + text(dir)));
  Key key{};
  KeyFile state = BRINDLE_TRY(read_key(path, key));
  if (state == KeyFile::Good) return key;
  auto made = BRINDLE_TRY(install_new_key(dir, path, state == KeyFile::WrongSize));
  if (made) return *made;
  // Made by a process that got in between without the lock.
  state = BRINDLE_TRY(read_key(path, key));
  if (state != KeyFile::Good) return fail("data protection key " + text(path) + " is damaged");
  return key;
}

std::mutex g_key_mutex;

Result<Key> user_key() {
  ensure_sodium();
  std::lock_guard lock(g_key_mutex);
  const std::filesystem::path path = BRINDLE_TRY(default_protection_key_path());
  const std::filesystem::path dir = path.parent_path();
  // The folder is made private from the start: another process must never find it open.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) return fail(os_error_at(ec.value(), "create data protection folder " + text(dir)));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(os_error_at(errno, "create data protection folder " + text(dir)));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(os_error_at(errno, "stat data protection folder " + text(dir)));
  BRINDLE_TRYV(check_private(st, "data protection folder " + text(dir), 0066));

  Key key{};
  switch (BRINDLE_TRY(read_key(path, key))) {
    case KeyFile::Good: return key;
    case KeyFile::WrongSize: return replace_broken_key(dir, path);
    case KeyFile::Missing: break;
  }
  auto made = BRINDLE_TRY(install_new_key(dir, path, false));
  if (made) return *made;
  return replace_broken_key(dir, path);  // someone else's key, read under the lock
}

}  // namespace

Result<std::filesystem::path> default_protection_key_path() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    // Never a shared folder such as /tmp, where others could plant or read the key.
    return fail("no folder for the data protection key: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return base / "ru.brindle.desktop" / "data-protection.key";
}

Result<std::vector<std::uint8_t>> protect_data(std::span<const std::uint8_t> plain) {
  auto key = BRINDLE_TRY_CTX(user_key(), "protect");
  std::vector<std::uint8_t> out(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  randombytes_buf(out.data(), crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out.data() + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), out.data(),
                        key.data());
  sodium_memzero(key.data(), key.size());
  return out;
}

Result<std::vector<std::uint8_t>> unprotect_data(std::span<const std::uint8_t> sealed) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return fail("unprotect: protected data is too short");
  auto key = BRINDLE_TRY_CTX(user_key(), "unprotect");
  std::vector<std::uint8_t> out(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES);
  int rc = crypto_secretbox_open_easy(out.data(), sealed.data() + crypto_secretbox_NONCEBYTES,
                                      sealed.size() - crypto_secretbox_NONCEBYTES, sealed.data(), key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) return fail("unprotect: protected data does not open with this user's key");
  return out;
}

}  // namespace brindle
