#pragma once
// The maintenance pass of every start, on a thread of its own: videos a crash left unlinked are
// adopted by their rows, then videos and deliverables past their retention age are deleted from
// disk and unlinked. Audio tracks are never deleted. After the signal start-up waits for, the
// screen videos still in fragments are made plain (plain_videos.hpp).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "brindle/app/plain_videos.hpp"
#include "brindle/channel.hpp"
#include "brindle/error.hpp"
#include "brindle/poison_mutex.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

inline constexpr std::int64_t kDefaultVideoRetentionDays = 14;
inline constexpr std::int64_t kDefaultDeliverableRetentionDays = 30;

using Clock = std::chrono::system_clock;

// The maintenance thread's body: adoption, then retention (also after a failed adoption), each
// error logged; then the storage handle is released and `done` signalled (dropped when nobody
// waits any more); then the videos the rows had before retention are made plain where they are
// still fragmented.
void startup_maintenance(std::shared_ptr<storage::Storage> storage, Sender<Unit> done);
// The same with the current time given, and the free space the plain copies are measured by.
void startup_maintenance(std::shared_ptr<storage::Storage> storage, Sender<Unit> done, Clock::time_point now);
void startup_maintenance(std::shared_ptr<storage::Storage> storage, Sender<Unit> done, Clock::time_point now,
                         const FreeBytes& free_bytes);

// Failed screen or window rows without a video get "{stem}_video.mp4" when that file exists,
// with the video error "interrupted". A row whose write fails is logged and skipped.
Status adopt_orphaned_videos(storage::Storage& storage);

// Deletes due videos ("video_retention_days", 14) and deliverables ("deliverable_retention_days",
// 30), newest row first, clearing a column only once its file is gone. The first error clearing
// a column ends the pass.
Status run_retention_pass(storage::Storage& storage, Clock::time_point now);
Status run_retention_pass(storage::Storage& storage);

// The setting as a signed 64-bit decimal ("[+-]digits", nothing else), else `fallback`; a read
// error also gives the fallback, silently.
std::int64_t setting_i64_or(storage::Storage& storage, std::string_view key, std::int64_t fallback);

// Deletes one expired media file (".mp4" or ".m4a" only); true when it is gone afterwards. A file
// that is already gone counts as deleted; one that cannot be looked at is kept and logged.
bool delete_expired_media(std::string_view path);

}  // namespace brindle::app
