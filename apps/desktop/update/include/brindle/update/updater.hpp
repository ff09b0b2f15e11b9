#pragma once
// The update commands' work: the check against the release manifest, and the install of a newer
// release (download, signature check, replacement of the program's file, restart request).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "brindle/app/app_handle.hpp"
#include "brindle/app/records.hpp"
#include "brindle/error.hpp"
#include "brindle/update/manifest.hpp"
#include "brindle/update/minisign.hpp"

namespace brindle::update {

inline constexpr std::string_view kRecordingRunning = "идёт запись — остановите её перед обновлением";
inline constexpr std::string_view kNoUpdate = "обновлений нет";

struct UpdaterConfig {
  std::string endpoint;        // the manifest's address (https)
  std::string pubkey;          // Base64 of the minisign public key file
  std::string current_version; // the running program's version
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};
  std::uint64_t max_download_bytes = 512ull << 20;
  // Test seams: plain http to 127.0.0.1, and a program file other than the running one.
  bool allow_loopback_http = false;
  std::optional<std::filesystem::path> program_path;  // none: remembered_program_path()
};

class Updater {
 public:
  static Result<Updater> build(UpdaterConfig config);

  // The newer release for this platform, or none.
  Result<std::optional<Release>> check() const;
  // The release's file, downloaded into memory (no time-out, environment's proxies, capped).
  Result<std::string> download(const Release& release) const;
  Status verify(const Release& release, std::string_view bytes) const;
  Status install(std::string_view bytes) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  Updater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}
  Status check_url(std::string_view url, std::string_view what) const;

  UpdaterConfig config_;
  MinisignKey key_;
};

// "check_for_update": null (none) or the release's description.
Result<std::optional<app::UpdateInfo>> check_for_update(const UpdaterConfig& config);

// "install_update", given the state's current recording id: refuses while a recording runs (before and after the download, and before
// the restart), installs the newer release and asks the handle for a restart. On success the
// program restarts and the command never replies.
Status install_update(const UpdaterConfig& config, const std::atomic<std::int64_t>& current_recording_id,
                      app::AppHandle& handle);

}  // namespace brindle::update
