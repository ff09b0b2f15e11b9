/*
 * Starts a real recorder for a test, parks it in the active_recording slot and later takes it out
 * and stops it; two more helpers tell whether the preview or the meter slot is filled. Each slot
 * is reached through its lock.
 */
#include "state_slots.hpp"

#include <gtest/gtest.h>

namespace state_test {

bool place_recording(brindle::app::AppState& state, std::optional<brindle::video::VideoRecorder> video) {
  auto recorder = brindle::audio::Recorder::start(state.audio_engine, std::nullopt, std::nullopt, "cloud",
                                                  std::nullopt, false);
  EXPECT_TRUE(recorder) << recorder.error().format_chain();
  if (!recorder) return false;
  // Read before the recorder is moved into the slot, because a moved-from recorder can no longer
  // be relied on for its id.
  const std::int64_t id = recorder->recording_id();
  std::optional<std::filesystem::path> video_path;
  if (video) video_path = state.default_recordings_dir / "placed_video.mp4";
  auto slot = state.active_recording.lock();
  EXPECT_TRUE(slot);
  if (!slot) return false;
  (*slot)->emplace(brindle::app::ActiveRecording{std::move(*recorder), std::move(video), video_path, id});
  return true;
}

void finish_placed_recording(brindle::app::AppState& state) {
  std::optional<brindle::app::ActiveRecording> taken;
  {
    auto slot = state.active_recording.lock_ignoring_poison();
    // The slot is emptied under the lock, but both stops run after the guard's scope has ended, so
    // stopping does not hold up other users of the slot.
    taken = std::exchange(*slot, std::nullopt);
  }
  if (!taken) return;
  if (taken->video) (void)std::move(*taken->video).stop();
  (void)std::move(taken->recorder).stop();
}

bool preview_in_slot(brindle::app::AppState& state) {
  return (*state.preview_session.lock_ignoring_poison()).has_value();
}

bool meter_in_slot(brindle::app::AppState& state) {
  return (*state.mic_level_session.lock_ignoring_poison()).has_value();
}

}  // namespace state_test
