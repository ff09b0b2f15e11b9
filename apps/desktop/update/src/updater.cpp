/*
 * Carries an update from the manifest to the restart request. Updater::build parses the key and
 * gives an object whose check, download, verify and install are separate steps; their order is up
 * to the caller, and install expects bytes that verify has passed. install_update runs them in
 * that order and looks at the recording id along the way, while check_for_update stops after check
 * and only describes the release. A failing step ends the command at once.
 */
#include "brindle/update/updater.hpp"

#include <span>

#include <fmt/format.h>

#include "brindle/encoding.hpp"
#include "brindle/http_client.hpp"
#include "brindle/update/installer.hpp"

namespace brindle::update {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An id of 1 or more means a recording runs, zero or less that none does. The atomic is loaded at
// each call, so install_update notices a recording begun since its last look.
bool recording(const std::atomic<std::int64_t>& id) { return id.load() >= 1; }

}  // namespace

Result<Updater> Updater::build(UpdaterConfig config) {
  // An unreadable key fails here, before a request is sent.
  auto key = parse_public_key(config.pubkey);
  if (!key) return fail(std::move(key).error().context("update signature"));
  return Updater(std::move(config), *key);
}

Status Updater::check_url(std::string_view url, std::string_view what) const {
  // The match is case-sensitive. In the loopback form the colon after the address matters: without
  // it, a longer host name beginning with the same digits would pass too.
  if (url.starts_with("https://")) return {};
  if (config_.allow_loopback_http && url.starts_with("http://127.0.0.1:")) return {};
  return fail(fmt::format("{}: insecure or unsupported address \"{}\"", what, utf8_lossy(url)));
}

Result<std::optional<Release>> Updater::check() const {
  BRINDLE_TRYV(check_url(config_.endpoint, "update check"));
  http::ClientOptions options;
  options.timeout = config_.check_timeout;
  options.proxy_mode = http::ProxyMode::Environment;
  options.max_body_bytes = 1u << 20;  // a manifest is a few hundred bytes
  auto client = BRINDLE_TRY_CTX(http::Client::build(options), "update check");
  auto response = BRINDLE_TRY_CTX(client.get(config_.endpoint), "update check");
  if (!response.success())
    return fail(fmt::format("update check: HTTP {}", http::status_with_reason(response.status)));
  // A body can fail after a good status, so it is tested separately and before the text is parsed.
  if (response.body_error) return fail(Error(*response.body_error).context("update check"));
  auto release = parse_manifest(response.body);
  if (!release) return fail(std::move(release).error().context("invalid manifest").context("update check"));
  if (!*release) return std::optional<Release>();
  auto newer = compare_versions((*release)->version, config_.current_version);
  if (!newer) return fail(std::move(newer).error().context("update check"));
  // With 0.1.13 running, a manifest at 0.1.14 compares as 1 and is offered; 0.1.13 gives 0 and
  // 0.1.12 gives -1, so neither the same version nor an older one is.
  if (*newer <= 0) return std::optional<Release>();
  return std::move(*release);
}

Result<std::string> Updater::download(const Release& release) const {
  BRINDLE_TRYV(check_url(release.url, "update download"));
  // The download keeps no time-out of its own (0 is none); the cap bounds a body without end.
  http::ClientOptions options;
  options.timeout = std::chrono::milliseconds(0);
  options.proxy_mode = http::ProxyMode::Environment;
  // The body is held in memory as a whole, so this cap also bounds the memory used: 512 MiB unless
  // the configuration says otherwise.
  options.max_body_bytes = config_.max_download_bytes;
  auto client = BRINDLE_TRY_CTX(http::Client::build(options), "update download");
  auto response = BRINDLE_TRY_CTX(client.get(release.url), "update download");
  if (!response.success())
    return fail(fmt::format("update download: HTTP {}", http::status_with_reason(response.status)));
  if (response.body_error) return fail(Error(*response.body_error).context("update download"));
  return std::move(response.body);
}

Status Updater::verify(const Release& release, std::string_view bytes) const {
  return context(verify_minisign(key_, as_bytes(bytes), release.signature), "update signature");
}

Status Updater::install(std::string_view bytes) const {
  std::optional<std::filesystem::path> program = config_.program_path;
  // A configured path wins; otherwise remember_program_path must have succeeded earlier in this
  // process.
  if (!program) program = remembered_program_path();
  if (!program) return fail("update install: the program's path was not read at start-up");
  return install_program(*program, as_bytes(bytes));
}

Result<std::optional<app::UpdateInfo>> check_for_update(const UpdaterConfig& config) {
  auto updater = BRINDLE_TRY(Updater::build(config));
  auto release = BRINDLE_TRY(updater.check());
  if (!release) return std::optional<app::UpdateInfo>();
  return std::optional<app::UpdateInfo>(
      app::UpdateInfo{release->version, config.current_version, release->notes, release->date});
}

Status install_update(const UpdaterConfig& config, const std::atomic<std::int64_t>& current_recording_id,
                      app::AppHandle& handle) {
  // Asked before the network is used, so a refusal costs no download.
  if (recording(current_recording_id)) return fail(std::string(kRecordingRunning));
  auto updater = BRINDLE_TRY(Updater::build(config));
  // The manifest is fetched anew, so the release may differ from the one an earlier
  // check_for_update described.
  auto release = BRINDLE_TRY(updater.check());
  if (!release) return fail(std::string(kNoUpdate));
  // Only the bytes downloaded and verified here are installed; nothing is read again by path.
  std::string bytes = BRINDLE_TRY(updater.download(*release));
  // Has to stay before the install, which writes the bytes without checking them.
  BRINDLE_TRYV(updater.verify(*release, bytes));
  // A recording started during the download would be cut off by the restart: refuse instead.
  if (recording(current_recording_id)) return fail(std::string(kRecordingRunning));
  BRINDLE_TRYV(updater.install(bytes));
  // The new file is in place and takes effect at the next start; the running program carries on.
  if (recording(current_recording_id)) return fail(std::string(kRecordingRunning));
  // If this fails the new file stays in place. current_version still holds the old version, so
  // another install_update would download and install the release again.
  auto restart = handle.request_restart();
  if (!restart) return fail(std::move(restart).error().context("update restart"));
  return {};
}

}  // namespace brindle::update
