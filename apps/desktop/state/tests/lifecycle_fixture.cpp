/*
 * Builds the setup the lifecycle tests run on and reads back what came of it. Simulated sound,
 * video and clock go into a quiet setup, and the services become lambdas sharing one
 * ServiceDoubles, where a test sets refusals beforehand and finds the recorded calls afterwards.
 * Its mutex guards what those lambdas and the test both touch, except the atomic build counter.
 * Two start functions turn a setup into a running state, one of them also watching the audio
 * devices.
 */
#include "lifecycle_fixture.hpp"

#include <filesystem>

#include "brindle/app/analysis.hpp"
#include "brindle/app/device_watch.hpp"

namespace state_test {

using namespace std::chrono_literals;
namespace app = brindle::app;

std::size_t ServiceDoubles::send_count() {
  std::lock_guard lock(mutex);
  return sends.size();
}

std::size_t ServiceDoubles::analysis_count() {
  std::lock_guard lock(mutex);
  return analyses.size();
}

// The guards are swapped out under the lock but destroyed after it is released, so whatever their
// destruction sets off does not run with the mutex held.
void ServiceDoubles::release_analyses() {
  std::vector<app::JobGuard> dropped;
  {
    std::lock_guard lock(mutex);
    dropped.swap(held_analyses);
  }
}

brindle::video::SimSourceScript ten_frames() {
  brindle::video::SimSourceScript script;
  for (int i = 0; i < 10; ++i) {
    brindle::video::SimFrame frame;
    frame.arrive_ns = i * 33'000'000LL;
    // The origin is in nanoseconds and this field in units of 100 ns, hence the division. Frame 0
    // lies 12,345,678 units, about 1.23 s, after the origin, and frame 3 another 999,999 units,
    // about 0.1 s, later.
    frame.time_hns = LifecycleFixture::kOrigin / 100 + 12'345'678 + i * 333'333LL;
    // Red rises by 20 from frame to frame, from 0 to 180, so it fits a byte and no two frames look
    // alike.
    frame.fill = {static_cast<std::uint8_t>(i * 20), 40, 80, 255};
    script.frames.push_back(frame);
  }
  return script;
}

app::AppStateInit LifecycleFixture::lifecycle_setup(std::optional<brindle::video::SimSourceScript> script) {
  app::AppStateInit setup = quiet_setup();
  brindle::audio::SimAttempt steady;
  // 480 samples every 10 ms, a pace of 48,000 a second.
  steady.packets = brindle::audio::sim_steady(std::vector<float>(480, 0.1f), 10ms);
  audio->set_fallback("sim.mic", steady);
  audio->set_fallback("sim.loopback", steady);
  setup.audio_backend = audio;
  platform = std::make_shared<brindle::video::SimCapturePlatform>(script.value_or(ten_frames()));
  setup.seams.video.platform = platform;
  // Reports 1 TiB free, whatever the machine's disk really holds.
  setup.seams.video.free_space = [](const std::filesystem::path&) -> std::uint64_t { return 1ULL << 40; };
  setup.seams.recording_clock = [] { return kOrigin; };

  // The lambdas hold the shared pointer itself and not the fixture, so the doubles live as long as
  // a service may still be called.
  auto d = doubles;
  setup.services.require_login = [d](brindle::storage::Storage&) -> brindle::Status {
    std::lock_guard lock(d->mutex);
    if (d->login_refusal) return brindle::fail(*d->login_refusal);
    return {};
  };
  setup.services.load_ai_settings = [d](app::AppState&) -> brindle::Result<app::AiSettings> {
    std::lock_guard lock(d->mutex);
    if (d->settings_error) return brindle::fail(*d->settings_error);
    return d->settings;
  };
  setup.services.has_analysis_credentials = app::has_analysis_credentials;
  setup.services.spawn_analysis = [d](app::AppState&, std::int64_t id, app::AiSettings settings,
                                      app::JobGuard guard) -> brindle::Status {
    std::lock_guard lock(d->mutex);
    d->analyses.emplace_back(id, std::move(settings));
    // Keeping the guard leaves the recording marked as being analysed until release_analyses drops
    // it; no analysis runs.
    d->held_analyses.push_back(std::move(guard));
    return {};
  };
  setup.services.spawn_deliverable_build = [d](std::shared_ptr<brindle::storage::Storage> storage,
                                               app::JobGuard guard, app::AutoSendToSelf send) {
    // Counts builds asked for, not finished: the real build starts after this line.
    d->builds.fetch_add(1);
    return app::spawn_deliverable_build(std::move(storage), std::move(guard), std::move(send));
  };
  setup.services.auto_send_to_self = [d](std::shared_ptr<brindle::storage::Storage> storage, std::int64_t id) {
    // Stays false when the row cannot be read, is missing or has no deliverable path. The look at
    // storage and disk comes before the lock, so the mutex is held just for the push.
    bool on_disk = false;
    if (auto rec = brindle::storage::get_recording(*storage, id); rec && *rec && (*rec)->deliverable_path) {
      on_disk = std::filesystem::exists(*(*rec)->deliverable_path);
    }
    std::lock_guard lock(d->mutex);
    d->sends.push_back({id, std::chrono::steady_clock::now(), on_disk});
  };
  return setup;
}

std::shared_ptr<app::AppState> LifecycleFixture::start_lifecycle(std::optional<brindle::video::SimSourceScript> script) {
  auto state = app::AppState::init(data, lifecycle_setup(std::move(script)));
  EXPECT_TRUE(state) << state.error().format_chain();
  return state ? *state : nullptr;
}

// The handle and the state must know each other before the watch starts. The state is stored last,
// so a null state means that some step failed, even when the handle is already set.
LifecycleFixture::Watched LifecycleFixture::start_watched(app::AppStateInit setup) {
  Watched w;
  auto made = app::AppState::init(data, std::move(setup));
  EXPECT_TRUE(made) << made.error().format_chain();
  if (!made) return w;
  w.handle = std::make_shared<app::testing::RecordingAppHandle>();
  w.handle->set_state(*made);
  (*made)->set_app_handle(w.handle);
  auto subscription = app::watch_audio_devices(w.handle);
  EXPECT_TRUE(subscription) << subscription.error().format_chain();
  if (!subscription) return w;
  w.subscription = std::move(*subscription);
  w.state = *made;
  return w;
}

brindle::storage::Recording LifecycleFixture::row(app::AppState& state, std::int64_t id) {
  auto rec = brindle::storage::get_recording(*state.storage, id);
  EXPECT_TRUE(rec && *rec) << "row " << id;
  // Two different failures: the read itself went wrong, or it worked and found no such row. Both
  // give an empty record in a test already marked failed.
  if (!rec || !*rec) return {};
  return **rec;
}

std::size_t LifecycleFixture::row_count(app::AppState& state) {
  auto rows = brindle::storage::list_recording_rows(*state.storage);
  EXPECT_TRUE(rows);
  return rows ? rows->size() : 0;
}

}  // namespace state_test
