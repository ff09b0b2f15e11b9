#include "brindle/app/maintenance.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "brindle/app/path_text.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/video/disk_space.hpp"

namespace brindle::app {

namespace {

constexpr std::string_view kMicSuffix = "_mic.ogg";
constexpr std::int64_t kSecondsPerDay = 86'400;

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string orphan_candidate(std::string_view mic_path) {
  std::string stem(ends_with(mic_path, kMicSuffix) ? mic_path.substr(0, mic_path.size() - kMicSuffix.size()) : mic_path);
  return stem + "_video.mp4";
}

// Only "not found" means gone. Any other failure to look (an I/O error, a loop of links, a stale
// network handle) leaves the file possibly in place, so its column must be kept.
enum class Presence { Gone, Present, Unknown };

Presence look_up(const std::string& path, int& err) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return Presence::Present;
  err = errno;
  if (err == ENOENT || err == ENOTDIR) return Presence::Gone;
  return Presence::Unknown;
}

void log_failed_delete(std::string_view path, int err) {
  log_brindle(fmt::format("retention failed to delete {}: {}", path, os_error(err).format_chain()));
}

// Whole days of 86,400 seconds from the start to `now`, rounded toward zero.
std::int64_t age_days(Clock::time_point started, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - started).count() / kSecondsPerDay;
}

}  // namespace

void startup_maintenance(std::shared_ptr<storage::Storage> storage, Sender<Unit> done) {
  startup_maintenance(std::move(storage), std::move(done), Clock::now());
}

void startup_maintenance(std::shared_ptr<storage::Storage> storage, Sender<Unit> done, Clock::time_point now) {
  startup_maintenance(std::move(storage), std::move(done), now, video::free_disk_bytes);
}

void startup_maintenance(std::shared_ptr<storage::Storage> storage, Sender<Unit> done, Clock::time_point now,
                         const FreeBytes& free_bytes) {
  if (auto adopted = adopt_orphaned_videos(*storage); !adopted) {
    log_brindle("orphaned video adoption failed: " + adopted.error().format_chain());
  }
  // Read before retention, so the copy a crash left beside a video that retention deletes now
  // goes as well.
  auto videos = recorded_video_paths(*storage);
  if (!videos) log_brindle("plain video pass failed: " + videos.error().format_chain());
  if (auto retained = run_retention_pass(*storage, now); !retained) {
    log_brindle("retention pass failed: " + retained.error().format_chain());
  }
  storage.reset();
  done.try_send(Unit{});
  // The copies (about 0.3 s per 120 MB, plus the sync) come after the signal: start-up and the
  // window never wait on them. They need no storage: a video keeps its path.
  if (videos) make_videos_plain(*videos, free_bytes);
}

Status adopt_orphaned_videos(storage::Storage& storage) {
  auto rows = BRINDLE_TRY(storage::list_recording_rows(storage));
  for (const auto& row : rows) {
    if (row.status != storage::RecordingStatus::Error || row.capture_kind == "none" || row.video_path) continue;
    std::string candidate = orphan_candidate(row.mic_path);
    if (!refuse_nul_bytes(candidate)) continue;
    struct stat st;
    if (::stat(candidate.c_str(), &st) != 0) continue;
    if (auto set = storage::set_video(storage, row.id, utf8_lossy(candidate), std::string("interrupted")); !set) {
      log_brindle(fmt::format("failed to adopt orphaned video for #{}: {}", row.id, set.error().format_chain()));
    }
  }
  return {};
}

Status run_retention_pass(storage::Storage& storage) { return run_retention_pass(storage, Clock::now()); }

Status run_retention_pass(storage::Storage& storage, Clock::time_point now) {
  const std::int64_t video_days = setting_i64_or(storage, "video_retention_days", kDefaultVideoRetentionDays);
  const std::int64_t deliverable_days =
      setting_i64_or(storage, "deliverable_retention_days", kDefaultDeliverableRetentionDays);
  auto rows = BRINDLE_TRY(storage::list_recording_rows(storage));
  for (const auto& row : rows) {
    auto started = parse_rfc3339(row.started_at_utc);
    if (!started) continue;
    const std::int64_t age = age_days(*started, now);
    if (age >= video_days && row.video_path && delete_expired_media(*row.video_path)) {
      BRINDLE_TRYV(storage::clear_video_path(storage, row.id));
    }
    if (age >= deliverable_days && row.deliverable_path && delete_expired_media(*row.deliverable_path)) {
      BRINDLE_TRYV(storage::clear_deliverable_path(storage, row.id));
    }
  }
  return {};
}

std::int64_t setting_i64_or(storage::Storage& storage, std::string_view key, std::int64_t fallback) {
  auto value = storage::get_setting(storage, key);
  if (!value || !*value) return fallback;
  const std::string& text = **value;
  // An optional sign, then ASCII digits and nothing else: from_chars alone would take "7 " as 7
  // and refuse "+7".
  std::size_t first_digit = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (first_digit == text.size()) return fallback;
  for (std::size_t i = first_digit; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
  }
  const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
  std::int64_t parsed = 0;
  auto [end, ec] = std::from_chars(begin, text.data() + text.size(), parsed);
  if (ec != std::errc() || end != text.data() + text.size()) return fallback;
  return parsed;
}

bool delete_expired_media(std::string_view path) {
  if (path.size() <= 3 || !(ends_with(path, ".mp4") || ends_with(path, ".m4a"))) {
    log_brindle(fmt::format("retention refused to delete non-video path {}", path));
    return false;
  }
  if (auto nul = refuse_nul_bytes(path); !nul) {
    log_brindle(fmt::format("retention failed to delete {}: {}", path, nul.error().format_chain()));
    return false;
  }
  const std::string text(path);
  int err = 0;
  switch (look_up(text, err)) {
    case Presence::Gone:
      return true;
    case Presence::Unknown:
      log_failed_delete(path, err);
      return false;
    case Presence::Present:
      break;
  }
  // unlink, never a folder removal: a directory under a media name stays where it is.
  if (::unlink(text.c_str()) != 0) {
    log_failed_delete(path, errno);
    return false;
  }
  switch (look_up(text, err)) {
    case Presence::Gone:
      return true;
    case Presence::Present:
      log_brindle(fmt::format("retention deleted {} but file still exists", path));
      return false;
    case Presence::Unknown:
      log_failed_delete(path, err);
      return false;
  }
  return false;
}

}  // namespace brindle::app
