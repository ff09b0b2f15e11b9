// Cases that change the shared server's default devices; they run one at a time with those that
// rely on the defaults.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "brindle/audio/capture.hpp"
#include "brindle/audio/device_watcher.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/pulse_fixture.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;
using brindle_test::run_command;

namespace {

// Trailing newlines and spaces are cut off so that the name can be joined into further pactl
// commands and compared with device names. A failed command gives an empty string.
std::string pactl_default(const char* what) {
  auto out = run_command(std::string("pactl ") + what);
  if (!out) return "";
  while (!out->empty() && (out->back() == '\n' || out->back() == ' ')) out->pop_back();
  return *out;
}

// Puts the server's defaults back as they were.
struct DefaultsGuard {
  // Both names are read on construction, so the guard has to exist before a case changes a
  // default.
  std::string source = pactl_default("get-default-source");
  std::string sink = pactl_default("get-default-sink");
  // Runs on an early return from a failed ASSERT too, so the cases that follow find the old
  // defaults.
  ~DefaultsGuard() {
    run_command("pactl set-default-source " + source);
    run_command("pactl set-default-sink " + sink);
  }
};

// Collects the watcher's calls for the test to wait on; m guards kinds, as calls may come from
// another thread.
struct Calls {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TrackKind> kinds;
  void add(TrackKind k) {
    std::lock_guard l(m);
    kinds.push_back(k);
    cv.notify_all();
  }
  // Counts all calls since construction, not new ones: with two already stored, waiting for 2
  // returns at once. False means the limit passed first.
  bool wait_for_count(std::size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return kinds.size() >= n; });
  }
  std::vector<TrackKind> get() {
    std::lock_guard l(m);
    return kinds;
  }
};

}  // namespace

TEST(PulseDefaults, DefaultChangesReachTheWatcherAsTheirTrack) {
  BRINDLE_REQUIRE_PULSE();
  // Declared first and so destroyed last, after the temporary source and sink below.
  DefaultsGuard guard;
  brindle_test::TempDir dir;
  brindle_test::PipeMic other(dir.path(), {});
  ASSERT_TRUE(other.loaded());
  auto sink_name = brindle_test::unique_pulse_name("spk");
  brindle_test::PulseModule sink("module-null-sink", "sink_name=" + sink_name);
  ASSERT_TRUE(sink.loaded());

  Calls calls;
  auto watcher = std::make_shared<DeviceChangeWatcher>([&](TrackKind k) { calls.add(k); });
  auto sub = register_device_watcher(*pulse_backend(), watcher);
  ASSERT_TRUE(sub) << sub.error().format_chain();
  std::this_thread::sleep_for(300ms);  // the watcher takes its first look at the defaults

  ASSERT_TRUE(run_command("pactl set-default-source " + other.source_name()));
  // Waiting after each change before making the next fixes the order of the calls compared at the
  // end.
  ASSERT_TRUE(calls.wait_for_count(1));
  ASSERT_TRUE(run_command("pactl set-default-sink " + sink_name));
  ASSERT_TRUE(calls.wait_for_count(2));
  // Setting the same default again changes nothing.
  ASSERT_TRUE(run_command("pactl set-default-sink " + sink_name));
  ASSERT_TRUE(run_command("pactl set-default-source " + guard.source));
  ASSERT_TRUE(calls.wait_for_count(3));
  // Leaves time for a surplus call to show up. Had the repeated sink change been reported, the
  // list would hold a second System and differ.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.get(), (std::vector<TrackKind>{TrackKind::Mic, TrackKind::System, TrackKind::Mic}));
}

TEST(PulseDefaults, AMonitorAsDefaultSourceIsNoMicrophone) {
  BRINDLE_REQUIRE_PULSE();
  DefaultsGuard guard;
  ASSERT_TRUE(run_command("pactl set-default-source " + guard.sink + ".monitor"));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_capture_channel();
  // Runs on the test's own thread and stop is never set, so the loop has to return by itself on
  // the failure; its event is then read from the channel.
  run_capture_loop(*pulse_backend(), TrackKind::Mic, stop, std::move(tx), std::nullopt);
  std::optional<CaptureEvent> ev;
  ASSERT_EQ(rx.recv_timeout(1s, ev), brindle::RecvStatus::Received);
  ASSERT_TRUE(std::holds_alternative<CaptureFailed>(*ev));
  EXPECT_EQ(std::get<CaptureFailed>(*ev).error.format_chain(),
            "no capture device: the default source " + guard.sink + ".monitor is a monitor of an output");
  // The device list marks no default then.
  auto devices = enumerate_capture_devices();
  // Having no usable default must not make the listing itself fail.
  ASSERT_TRUE(devices);
  for (const auto& d : *devices) EXPECT_FALSE(d.is_default) << d.id;
}
