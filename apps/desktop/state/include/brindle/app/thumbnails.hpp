#pragma once
// Thumbnails of capture sources: one snapshot per request on a detached thread of its own, an
// answer within 2 seconds whatever the snapshot does, and at most one capture per source and
// four in all alive in the process. Nothing here takes a lock of the state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "brindle/channel.hpp"
#include "brindle/error.hpp"
#include "brindle/poison_mutex.hpp"
#include "brindle/video/jpeg.hpp"

namespace brindle::app {

inline constexpr std::size_t kMaxThumbnailsInFlight = 4;
inline constexpr std::chrono::milliseconds kThumbnailTimeout{2000};
inline constexpr const char* kThumbnailThreadName = "thumbnail-capture";

inline constexpr const char* kThumbnailLockPoisoned = "thumbnail capture lock poisoned";
inline constexpr const char* kThumbnailAlreadyRunning = "thumbnail capture is already running for this source";
inline constexpr const char* kThumbnailTooMany = "too many outstanding thumbnail captures";
inline constexpr const char* kThumbnailStartFailed = "failed to start thumbnail capture: ";
inline constexpr const char* kThumbnailTimedOut = "thumbnail capture timed out";
inline constexpr const char* kThumbnailWorkerFailed = "thumbnail capture worker failed";

// Source ids with a capture alive, compared byte for byte.
using ThumbnailSet = PoisonMutex<std::set<std::string>>;

// The process-wide set: made on first use and never destroyed, since a detached worker may
// release its slot while the process exits.
const std::shared_ptr<ThumbnailSet>& thumbnail_in_flight();
// A set of its own (tests).
std::shared_ptr<ThumbnailSet> make_thumbnail_set();

// One source's place in a set; dropping it removes the id (skipped silently when poisoned).
class ThumbnailSlot {
 public:
  ThumbnailSlot(ThumbnailSlot&& other) noexcept = default;
  ThumbnailSlot& operator=(ThumbnailSlot&&) = delete;
  ThumbnailSlot(const ThumbnailSlot&) = delete;
  ~ThumbnailSlot();
  const std::string& source_id() const { return source_id_; }

 private:
  friend Result<ThumbnailSlot> reserve_thumbnail_slot(std::string, const std::shared_ptr<ThumbnailSet>&);
  ThumbnailSlot(std::shared_ptr<ThumbnailSet> set, std::string source_id);
  std::shared_ptr<ThumbnailSet> set_;
  std::string source_id_;
};

// The per-source test comes before the limit of four.
Result<ThumbnailSlot> reserve_thumbnail_slot(std::string source_id,
                                             const std::shared_ptr<ThumbnailSet>& set = thumbnail_in_flight());

// One snapshot scaled to at most `max_width`; empty: the X11 display's capture_snapshot.
using SnapshotFunction = std::function<Result<video::JpegFrame>(std::string_view source_id, std::uint32_t max_width)>;

// The standard Base64 of the JPEG bytes alone (no size, no prefix), or the snapshot's error.
Result<std::string> capture_thumbnail_b64(std::string_view source_id, std::uint32_t max_width,
                                          const SnapshotFunction& snapshot = {});

// The body of the thread "thumbnail-capture": snapshot, send (a receiver gone drops the result),
// then release the slot.
void thumbnail_worker(ThumbnailSlot slot, std::string source_id, std::uint32_t max_width,
                      Sender<Result<std::string>> result, const SnapshotFunction& snapshot = {});

struct ThumbnailSeams {
  std::shared_ptr<ThumbnailSet> set;   // empty: thumbnail_in_flight()
  SnapshotFunction snapshot;           // empty: the X11 display's
  std::chrono::milliseconds timeout = kThumbnailTimeout;
};

// The body of the command "capture_thumbnail": the Base64 text or an error text, within about
// the time-out. A worker still running afterwards keeps its slot until its snapshot ends.
Result<std::string> capture_thumbnail_with_timeout(std::string source_id, std::uint32_t max_width,
                                                   ThumbnailSeams seams = {});

}  // namespace brindle::app
