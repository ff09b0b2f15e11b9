// The watcher on a sound server of its own that starts late and restarts.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "brindle/audio/device_watcher.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/pulse_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;

TEST(PulseWatch, RegistersWithoutAServerAndFollowsItsStartAndRestart) {
  BRINDLE_REQUIRE_PULSE();
  brindle_test::TempDir dir;
  brindle_test::PrivatePulseServer server(dir.path());
  // Each test case runs in a process of its own, so the server address is ours to change.
  setenv("PULSE_SERVER", server.address().c_str(), 1);

  std::mutex m;
  std::condition_variable cv;
  std::vector<TrackKind> calls;
  auto watcher = std::make_shared<DeviceChangeWatcher>([&](TrackKind k) {
    std::lock_guard l(m);
    calls.push_back(k);
    cv.notify_all();
  });
  auto sub = register_device_watcher(*pulse_backend(), watcher);
  ASSERT_TRUE(sub) << sub.error().format_chain();  // no server yet

  // Meanwhile the device layer reports the missing server clearly.
  auto devices = enumerate_capture_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().format_chain(), "MMDeviceEnumerator: pa_context_connect: Connection refused (code 6)");

  // A change is noticed only against what the watcher has seen, so change until it is seen.
  auto systems = [&] { return std::size_t(std::count(calls.begin(), calls.end(), TrackKind::System)); };
  auto change_until_seen = [&](std::size_t n) {
    for (int i = 0; i < 40; ++i) {
      server.set_default_sink(i % 2 ? "one" : "two");
      std::unique_lock l(m);
      if (cv.wait_for(l, 250ms, [&] { return systems() >= n; })) return true;
    }
    return false;
  };
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(change_until_seen(1));
  server.stop();
  ASSERT_TRUE(server.start());
  std::size_t before;
  {
    std::lock_guard l(m);
    before = systems();
  }
  // After the restart the defaults are compared with those seen before it (the default source,
  // a monitor here, may come back as another one: a Mic call).
  EXPECT_TRUE(change_until_seen(before + 1));
}
