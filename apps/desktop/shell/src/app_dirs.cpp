/*
 * Works out the program's per-user folders from the XDG variables, with the home folder as
 * fallback, and appends the application identifier. The data and cache lookups only compute a
 * path, while the runtime one also creates its folder.
 */
#include "brindle/shell/app_dirs.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace brindle::app {

namespace {

Result<std::filesystem::path> xdg_base(const char* var, const char* home_relative) {
  const char* v = std::getenv(var);
  // A relative value is ignored, as the XDG rules ask: "data" in XDG_DATA_HOME still leads to
  // .local/share under the home folder.
  if (v && v[0] == '/') return std::filesystem::path(v);
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') home = g_get_home_dir();
  if (!home || home[0] != '/') return fail(std::string("neither ") + var + " nor HOME names an absolute folder");
  return std::filesystem::path(home) / home_relative;
}

}  // namespace

Result<std::filesystem::path> app_data_dir() {
  auto base = BRINDLE_TRY_CTX(xdg_base("XDG_DATA_HOME", ".local/share"), "the local data folder");
  return base / kAppIdentifier;
}

Result<std::filesystem::path> app_cache_dir() {
  auto base = BRINDLE_TRY_CTX(xdg_base("XDG_CACHE_HOME", ".cache"), "the cache folder");
  return base / kAppIdentifier;
}

Result<std::filesystem::path> app_runtime_dir() {
  std::filesystem::path base;
  const char* v = std::getenv("XDG_RUNTIME_DIR");
  if (v && v[0] == '/') {
    base = v;
  } else {
    // Without a runtime folder from the session this ends up at the same path as app_cache_dir.
    base = BRINDLE_TRY_CTX(xdg_base("XDG_CACHE_HOME", ".cache"), "the runtime folder");
  }
  auto dir = base / kAppIdentifier;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(Error(ec.message()).context("create " + dir.string()));
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::filesystem::path download_dir() {
  // GLib gives null when no download folder is configured; the home folder then serves.
  if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); d && d[0] == '/') return d;
  return g_get_home_dir();
}

}  // namespace brindle::app
