#include "brindle/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "brindle/sodium_init.hpp"

namespace brindle {

namespace {

using Key = std::array<std::uint8_t, crypto_secretbox_KEYBYTES>;

std::string errno_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

Result<Key> read_key(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno_text("open data protection key"));
  Key key{};
  ssize_t n = ::read(fd, key.data(), key.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) return fail("data protection key is damaged");
  return key;
}

Result<Key> create_or_read_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("create data protection folder: " + ec.message());
  ::chmod(path.parent_path().c_str(), 0700);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_key(path);  // another thread or process made it first
    return fail(errno_text("create data protection key"));
  }
  Key key{};
  randombytes_buf(key.data(), key.size());
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(path.c_str());
    return fail(errno_text("write data protection key"));
  }
  return key;
}

std::mutex g_key_mutex;

Result<Key> user_key() {
  ensure_sodium();
  std::lock_guard lock(g_key_mutex);
  auto path = default_protection_key_path();
  if (std::filesystem::exists(path)) return read_key(path);
  return create_or_read_key(path);
}

}  // namespace

std::filesystem::path default_protection_key_path() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    base = "/tmp";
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
