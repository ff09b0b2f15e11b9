// Every operation of recording control at once, on the simulated engines, for a fixed time:
// nothing deadlocks (a watchdog names what each thread was doing), the lock order holds (checked
// builds abort on a violation) and the slots keep their invariants.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "brindle/app/device_watch.hpp"
#include "brindle/app/lifecycle_guard.hpp"
#include "brindle/app/preview_meter_bodies.hpp"
#include "brindle/app/recording_lifecycle.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/app/recordings_folder.hpp"
#include "brindle/app/thumbnails.hpp"
#include "brindle/app/waveform_request.hpp"
#include "brindle_test/eventually.hpp"
#include "lifecycle_fixture.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = brindle::app;
using brindle::app::CaptureRequest;

// What a thread is doing, for the watchdog's report.
struct Activity {
  // Holds pointers to string literals, which live as long as the program, so another thread can
  // load and print one without a lock.
  std::atomic<const char*> operation{"idle"};
  // Completed rounds, raised after the operation has returned; a thread inside its first operation
  // still shows 0.
  std::atomic<std::uint64_t> done{0};
};

// Counts the live threads of this process by the name the kernel keeps for them, one directory per
// thread. Linux cuts such names to 15 characters, so a longer name would not match here;
// "mic-level" fits.
std::size_t threads_named(const std::string& name) {
  std::size_t n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this open. The read then fails, the line stays
    // empty and the thread is not counted.
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  return n;
}

struct LifecycleContention : state_test::LifecycleFixture {
  // Stays empty when no directory was made there; the test then uses the fixture's own data path
  // and TearDown has nothing to remove.
  std::filesystem::path shm;
  void SetUp() override {
    // The store's synchronous commits must not set the pace.
    std::string pattern = "/dev/shm/brindle-contention-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so afterwards pattern holds the path of the
    // new directory.
    if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data())) {
      shm = pattern;
      data = shm / "data";
    }
  }
  void TearDown() override {
    if (!shm.empty()) std::filesystem::remove_all(shm);
  }
};

TEST_F(LifecycleContention, EveryOperationAtOnce) {
  brindle::video::SimSourceScript script;
  // 33,000,000 ns is 33 ms between frames, or about 30 frames a second.
  script.period_ns = 33'000'000;
  script.periodic_count = 0;
  script.real_time = true;
  auto setup = lifecycle_setup(script);
  setup.seams.preview.platform = platform;
  setup.seams.preview.free_space = setup.seams.video.free_space;
  auto watched = start_watched(std::move(setup));
  ASSERT_TRUE(watched.state);
  auto state = watched.state;

  std::atomic<bool> stop{false};
  std::atomic<int> violations{0};
  // Held by pointer because the vector grows while earlier threads are already running:
  // reallocation moves the pointers, but the Activity a thread writes to stays where it is.
  std::vector<std::unique_ptr<Activity>> activity;
  std::vector<std::thread> threads;
  auto spawn = [&](auto body) {
    activity.push_back(std::make_unique<Activity>());
    Activity* mine = activity.back().get();
    // mine and body are copied, as both are locals of spawn and are gone once it returns. What is
    // captured by reference belongs to the test, which joins the threads before it ends.
    threads.emplace_back([&, mine, body] {
      for (std::uint64_t i = 0; !stop.load(); ++i) {
        body(*mine, i);
        mine->done.fetch_add(1);
      }
    });
  };
  auto doing = [](Activity& a, const char* what) { a.operation.store(what); };

  for (int t = 0; t < 2; ++t) {
    spawn([&](Activity& a, std::uint64_t i) {
      doing(a, "start_recording");
      // Rounds 0, 1 and 2 ask for "screen", "none" and "window", then it begins again. With two
      // such threads many starts meet a recording already running, so the result is ignored.
      const char* kinds[] = {"screen", "none", "window"};
      (void)app::start_recording_body(*state, CaptureRequest{kinds[i % 3], "0x1", std::nullopt});
      std::this_thread::sleep_for(30ms);
      doing(a, "stop_recording");
      (void)app::with_recording_lifecycle(*state, false, [&] {
        (void)state->stop_recording();
        // Checked while the lifecycle guard is still held. Outside it, the other thread could
        // start a recording between the stop and this read, and a correct id would look like a
        // violation.
        if (state->current_recording_id.load() != 0) violations.fetch_add(1);
      });
    });
  }
  spawn([&](Activity& a, std::uint64_t i) {
    doing(a, i % 2 ? "stop_preview" : "start_preview");
    (void)(i % 2 ? app::stop_preview_body(*state) : app::start_preview_body(*state, "0x1"));
  });
  spawn([&](Activity& a, std::uint64_t i) {
    doing(a, i % 2 ? "stop_mic_level" : "start_mic_level");
    (void)(i % 2 ? app::stop_mic_level_body(*state) : app::start_mic_level_body(*state));
    std::this_thread::sleep_for(5ms);
  });
  spawn([&](Activity& a, std::uint64_t) {
    doing(a, "capture_thumbnail");
    app::ThumbnailSeams seams;
    // Replaces the real snapshot with a short wait and a tiny fixed frame, which leaves the
    // thumbnail's own thread and timeout handling under load.
    seams.snapshot = [](std::string_view, std::uint32_t) -> brindle::Result<brindle::video::JpegFrame> {
      std::this_thread::sleep_for(5ms);
      return brindle::video::JpegFrame{{0xff, 0xd8}, 2, 2};
    };
    (void)app::capture_thumbnail_with_timeout("0x1", 64, seams);
  });
  // Shared by both requesting threads, so fetch_add gives no two requests the same id.
  std::atomic<std::uint64_t> next_request{1};
  for (int t = 0; t < 2; ++t) {
    spawn([&](Activity& a, std::uint64_t) {
      doing(a, "get_recording_waveform");
      (void)app::run_waveform_request(*state, 1, "mix", 64, next_request.fetch_add(1));
    });
  }
  spawn([&](Activity& a, std::uint64_t i) {
    doing(a, i % 2 ? "cancel_recording_waveform" : "cancel_active_waveform");
    if (i % 2) {
      // Reads the id that the next request will take. The cancel can therefore arrive before its
      // request as well as during it.
      state->cancel_waveform_request(next_request.load());
    } else {
      state->cancel_active_waveform();
    }
    std::this_thread::sleep_for(2ms);
  });
  spawn([&](Activity& a, std::uint64_t) {
    doing(a, "recordings_dir_info");
    (void)app::recordings_dir_info(*state);
    std::this_thread::sleep_for(5ms);
  });
  spawn([&](Activity& a, std::uint64_t i) {
    doing(a, "device change");
    // Alternates between the two pairs, so the reopening of both tracks is exercised while
    // recordings come and go.
    audio->notify_default_change(i % 2 ? brindle::audio::DataFlow::Render : brindle::audio::DataFlow::Capture,
                                 i % 2 ? brindle::audio::DeviceRole::Console : brindle::audio::DeviceRole::Communications);
    std::this_thread::sleep_for(3ms);
  });
  spawn([&](Activity& a, std::uint64_t i) {
    doing(a, "set_recording_preview_enabled");
    state->set_recording_preview_enabled(i % 2 == 0);
    std::this_thread::sleep_for(2ms);
  });
  spawn([&](Activity& a, std::uint64_t) {
    doing(a, "invariants");
    {
      // Both locks are held together, recording first and then preview, so the two slots are seen
      // at one moment. Looking at them one after the other could catch a preview that started
      // after the recording had ended.
      auto recording = state->active_recording.lock();
      if (recording && **recording) {
        auto preview = state->preview_session.lock();
        if (preview && **preview) violations.fetch_add(1);
      }
    }
    // Done after the block has released the slots, so that reading the thread list does not hold
    // up the others. Two level threads at once would mean that a new session began before the old
    // one had ended.
    if (threads_named("mic-level") > 1) violations.fetch_add(1);
    std::this_thread::sleep_for(5ms);
  });

  // The watchdog: every thread must move within a generous time.
  std::vector<std::uint64_t> seen(activity.size(), 0);
  // The load runs for eight seconds and is looked at every 250 ms.
  const auto end = std::chrono::steady_clock::now() + 8s;
  auto last_move = std::chrono::steady_clock::now();
  std::string stuck;
  while (std::chrono::steady_clock::now() < end && stuck.empty()) {
    std::this_thread::sleep_for(250ms);
    bool moved = false;
    for (std::size_t i = 0; i < activity.size(); ++i) {
      auto now = activity[i]->done.load();
      if (now != seen[i]) moved = true;
      seen[i] = now;
    }
    if (moved) last_move = std::chrono::steady_clock::now();
    if (std::chrono::steady_clock::now() - last_move > 30s) {
      for (std::size_t i = 0; i < activity.size(); ++i)
        stuck += "thread " + std::to_string(i) + ": " + activity[i]->operation.load() + "\n";
    }
  }
  ASSERT_TRUE(stuck.empty()) << "nothing moved for 30 s:\n" << stuck;
  // The threads read this flag between rounds, so the joins wait for the operations in progress to
  // finish.
  stop.store(true);
  for (auto& t : threads) t.join();

  EXPECT_EQ(violations.load(), 0);
  // A thread that completed no round would mean its operation had not been tested against the
  // others.
  for (const auto& a : activity) EXPECT_GT(a->done.load(), 0u);
  (void)app::stop_recording_body(*state);
  (void)app::stop_preview_body(*state);
  (void)app::stop_mic_level_body(*state);
  // The last round may have left a recording running; after the stop above the id must be back at
  // 0.
  EXPECT_EQ(state->current_recording_id.load(), 0);
  doubles->release_analyses();
  EXPECT_TRUE(brindle_test::eventually([&] {
    // Repeated on each poll, because a build that ends later can start another analysis, which
    // would then wait at the doubles and keep its id in the set.
    doubles->release_analyses();
    // One set at a time: the two are leaves.
    if (!(*state->builds_in_flight->lock_ignoring_poison()).empty()) return false;
    return (*state->analyses_in_flight->lock_ignoring_poison()).empty();
  }, 120s));
}

}  // namespace
