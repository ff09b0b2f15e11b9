#pragma once
// A state on the simulated engines with doubles of the orchestration's services: a login that
// passes or refuses, settings or a read error, the real build thread behind a counter, a send
// and an analysis that record what they were given (the analysis keeps its guard until told).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brindle/app/app_state.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/video/sim_frame_source.hpp"
#include "state_fixture.hpp"

namespace state_test {

struct ServiceDoubles {
  std::mutex mutex;
  std::optional<std::string> login_refusal;
  std::optional<std::string> settings_error;
  brindle::app::AiSettings settings{"", "", "", "", "", "", "account", "https://server.test", "token"};
  std::atomic<int> builds{0};
  struct Send {
    std::int64_t id;
    std::chrono::steady_clock::time_point at;
    bool deliverable_on_disk;
  };
  std::vector<Send> sends;
  std::vector<std::pair<std::int64_t, brindle::app::AiSettings>> analyses;
  std::vector<brindle::app::JobGuard> held_analyses;

  std::size_t send_count();
  std::size_t analysis_count();
  void release_analyses();
};

struct LifecycleFixture : StateFixture {
  std::shared_ptr<brindle::audio::SimBackend> audio = std::make_shared<brindle::audio::SimBackend>();
  std::shared_ptr<ServiceDoubles> doubles = std::make_shared<ServiceDoubles>();
  // The recording clock's reading; the simulated video's first frame is timed from it.
  static constexpr std::int64_t kOrigin = brindle::video::SimCapturePlatform::kClockOrigin;
  std::shared_ptr<brindle::video::SimCapturePlatform> platform;

  // Steady audio on both default endpoints; `script` drives the video (ten frames by default).
  brindle::app::AppStateInit lifecycle_setup(std::optional<brindle::video::SimSourceScript> script = std::nullopt);
  std::shared_ptr<brindle::app::AppState> start_lifecycle(
      std::optional<brindle::video::SimSourceScript> script = std::nullopt);

  // A state made from `setup`, its handle stored and its device changes watched, as the shell
  // sets it up; null (the test failed) when any step fails.
  struct Watched {
    std::shared_ptr<brindle::app::AppState> state;
    std::shared_ptr<brindle::app::testing::RecordingAppHandle> handle;
    std::unique_ptr<brindle::audio::DeviceSubscription> subscription;
  };
  Watched start_watched(brindle::app::AppStateInit setup);

  // The row, failing the test when it cannot be read.
  static brindle::storage::Recording row(brindle::app::AppState& state, std::int64_t id);
  static std::size_t row_count(brindle::app::AppState& state);
};

// Ten frames, the first at the origin plus 12,345,678 units of 100 ns.
brindle::video::SimSourceScript ten_frames();

}  // namespace state_test
