/*
 * Takes a snapshot on a detached thread and returns it as base64 text, while the caller waits with
 * a time limit. A reservation in a shared set, made before the thread starts, refuses a second
 * capture of the same source and bounds how many run together. The reservation moves into the
 * worker, so after a timeout the source stays reserved until the capture itself ends. The answer
 * comes back over a channel with room for one message.
 */
#include "brindle/app/thumbnails.hpp"

#include <optional>
#include <utility>

#include "brindle/encoding.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/snapshot.hpp"

namespace brindle::app {

std::shared_ptr<ThumbnailSet> make_thumbnail_set() {
  return std::make_shared<ThumbnailSet>(std::set<std::string>{}, LockRank::leaf, "thumbnail_in_flight");
}

const std::shared_ptr<ThumbnailSet>& thumbnail_in_flight() {
  // Allocated once and not deleted, so a detached worker still running at process exit finds the
  // set alive.
  static const auto* set = new std::shared_ptr<ThumbnailSet>(make_thumbnail_set());
  return *set;
}

ThumbnailSlot::ThumbnailSlot(std::shared_ptr<ThumbnailSet> set, std::string source_id)
    : set_(std::move(set)), source_id_(std::move(source_id)) {}

ThumbnailSlot::~ThumbnailSlot() {
  if (!set_) return;  // moved from
  if (auto ids = set_->lock()) (*ids)->erase(source_id_);
}

Result<ThumbnailSlot> reserve_thumbnail_slot(std::string source_id, const std::shared_ptr<ThumbnailSet>& set) {
  auto ids = set->lock();
  if (!ids) return fail(kThumbnailLockPoisoned);
  // Both checks and the insert share one hold of the lock, so two callers cannot both reserve the
  // same id. The duplicate check comes first: a repeated source gets that answer even when the set
  // is full.
  if ((*ids)->contains(source_id)) return fail(kThumbnailAlreadyRunning);
  if ((*ids)->size() >= kMaxThumbnailsInFlight) return fail(kThumbnailTooMany);
  (*ids)->insert(source_id);
  return ThumbnailSlot(set, std::move(source_id));
}

Result<std::string> capture_thumbnail_b64(std::string_view source_id, std::uint32_t max_width,
                                          const SnapshotFunction& snapshot) {
  auto jpeg = snapshot ? snapshot(source_id, max_width) : video::capture_snapshot(source_id, max_width);
  if (!jpeg) return fail(jpeg.error().format_chain());
  return base64_encode(jpeg->bytes);
}

// The result of try_send is dropped because a caller that timed out no longer listens.
void thumbnail_worker(ThumbnailSlot slot, std::string source_id, std::uint32_t max_width,
                      Sender<Result<std::string>> result, const SnapshotFunction& snapshot) {
  (void)result.try_send(capture_thumbnail_b64(source_id, max_width, snapshot));
  result.reset();
  // The slot goes last, so the source stays reserved for the whole life of the worker.
  { ThumbnailSlot released = std::move(slot); }
}

Result<std::string> capture_thumbnail_with_timeout(std::string source_id, std::uint32_t max_width,
                                                   ThumbnailSeams seams) {
  const auto& set = seams.set ? seams.set : thumbnail_in_flight();
  auto slot = BRINDLE_TRY(reserve_thumbnail_slot(source_id, set));
  auto [sender, receiver] = make_channel<Result<std::string>>(1);
  // The thread's closure owns the slot and the sender: both go when it ends, also by a panic, and
  // at once when it cannot start.
  struct Closure {
    ThumbnailSlot slot;
    Sender<Result<std::string>> sender;
  };
  auto owned = std::make_shared<std::optional<Closure>>(Closure{std::move(slot), std::move(sender)});
  auto started = spawn_detached(kThumbnailThreadName, [owned, source_id, max_width, snapshot = seams.snapshot] {
    // Moved into a local, the slot and sender are released as this thread's stack unwinds, not
    // when the last copy of `owned` goes.
    Closure closure = std::move(**owned);
    owned->reset();
    thumbnail_worker(std::move(closure.slot), source_id, max_width, std::move(closure.sender), snapshot);
  });
  // Gives up the caller's share before the wait, so the worker side alone decides how long the
  // sender lives and a disconnect can be seen.
  owned.reset();
  if (!started) return fail(kThumbnailStartFailed + started.error().root());
  std::optional<Result<std::string>> message;
  switch (receiver.recv_timeout(seams.timeout, message)) {
    case RecvStatus::Received:
      return std::move(*message);
    case RecvStatus::Timeout:
      return fail(kThumbnailTimedOut);
    case RecvStatus::Disconnected:
      break;
  }
  // The sender went away without a message, as happens when the capture throws before the send.
  return fail(kThumbnailWorkerFailed);
}

}  // namespace brindle::app
