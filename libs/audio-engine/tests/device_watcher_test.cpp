/*
 * Checks which default-device changes reach the callback of DeviceChangeWatcher, and that an
 * exception in it stays contained. One test goes through a SimBackend subscription, the other
 * calls the watcher directly.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "brindle/audio/device_watcher.hpp"
#include "brindle/audio/sim_backend.hpp"

using namespace brindle::audio;

TEST(DeviceChangeWatcher, MapsCommunicationsMicAndConsoleOutputOnly) {
  SimBackend sim;
  std::vector<TrackKind> calls;
  auto watcher = std::make_shared<DeviceChangeWatcher>([&](TrackKind k) { calls.push_back(k); });
  auto sub = register_device_watcher(sim, watcher);
  ASSERT_TRUE(sub);
  // Of the six pairs only two get through, in loop order: render with console, then capture with
  // communications.
  for (auto flow : {DataFlow::Render, DataFlow::Capture})
    for (auto role : {DeviceRole::Console, DeviceRole::Multimedia, DeviceRole::Communications})
      sim.notify_default_change(flow, role);
  EXPECT_EQ(calls, (std::vector<TrackKind>{TrackKind::System, TrackKind::Mic}));
  // Releasing the subscription must stop delivery, so the count stays at 2.
  sub->reset();
  sim.notify_default_change(DataFlow::Capture, DeviceRole::Communications);
  EXPECT_EQ(calls.size(), 2u);
}

TEST(DeviceChangeWatcher, AThrowingCallbackIsLoggedAndLaterNotificationsStillArrive) {
  int calls = 0;
  // Only the first call throws, so the second shows the watcher still works.
  DeviceChangeWatcher watcher([&](TrackKind) {
    if (++calls == 1) throw std::runtime_error("boom");
  });
  testing::internal::CaptureStderr();
  watcher.on_default_device_changed(DataFlow::Capture, DeviceRole::Communications);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "brindle: device-change callback panicked\n");
  watcher.on_default_device_changed(DataFlow::Render, DeviceRole::Console);
  EXPECT_EQ(calls, 2);
}
