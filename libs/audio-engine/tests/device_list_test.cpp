/*
 * Checks the order, naming and error texts of the capture device list. Each test scripts a
 * SimBackend with endpoints, a default or failures, then passes it to enumerate_capture_devices.
 * The names helper flattens the result to strings, so order and default mark are compared
 * together.
 */
#include <gtest/gtest.h>

#include "brindle/audio/capture.hpp"
#include "brindle/audio/sim_backend.hpp"

using namespace brindle::audio;

namespace {
// The default device gets a trailing "*".
std::vector<std::string> names(const std::vector<AudioDevice>& devices) {
  std::vector<std::string> out;
  for (const auto& d : devices) out.push_back(d.name + (d.is_default ? "*" : ""));
  return out;
}
}  // namespace

TEST(EnumerateCaptureDevices, DefaultFirstThenNameBytesWithNumberedFallbacks) {
  SimBackend sim;
  sim.set_endpoints({
      EndpointInfo{"usb", "USB Mic"},
      EndpointInfo{"ru", "Встроенный микрофон"},
      EndpointInfo{"nameless", std::nullopt},  // position 3
      brindle::fail("unreadable endpoint"),   // position 4, skipped
      EndpointInfo{"array", "Array Mic"},
      EndpointInfo{"empty", ""},  // position 6
      EndpointInfo{"zdef", "Zebra"},
      EndpointInfo{"usb2", "USB Mic"},
  });
  // Zebra would sort after the other Latin names, so its first place comes from being the default.
  sim.set_default_capture(std::string("zdef"));
  auto devices = enumerate_capture_devices(sim);
  ASSERT_TRUE(devices) << devices.error().format_chain();
  // Fallback numbers are positions in the endpoint list counted from 1, with the unreadable entry
  // included: the empty name is 6, not 5. Cyrillic follows Latin because its UTF-8 bytes are
  // higher.
  EXPECT_EQ(names(*devices), (std::vector<std::string>{"Zebra*", "Array Mic", "USB Mic", "USB Mic",
                                                       "Встроенный микрофон", "Микрофон 3", "Микрофон 6"}));
  EXPECT_EQ((*devices)[2].id, "usb");  // equal names keep the system's order
  EXPECT_EQ((*devices)[3].id, "usb2");
}

TEST(EnumerateCaptureDevices, NoDefaultMarksNoneAndStillLists) {
  SimBackend sim;
  sim.set_endpoints({EndpointInfo{"b", "B"}, EndpointInfo{"a", "a"}, EndpointInfo{"c", "C"}});
  sim.set_default_capture(brindle::fail("no default capture device"));
  auto devices = enumerate_capture_devices(sim);
  ASSERT_TRUE(devices);
  // Byte order puts capitals before small letters, so "C" (0x43) precedes "a" (0x61).
  EXPECT_EQ(names(*devices), (std::vector<std::string>{"B", "C", "a"}));
}

TEST(EnumerateCaptureDevices, ServerAndListFailuresCarryTheirContexts) {
  SimBackend sim;
  sim.set_list_error("pa_context_get_source_info_list: Access denied (code 1)");
  auto listed = enumerate_capture_devices(sim);
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().format_chain(),
            "EnumAudioEndpoints capture: pa_context_get_source_info_list: Access denied (code 1)");
  // The list error is still set, so this result also shows that a connection failure is reported
  // first.
  sim.set_connect_error("pa_context_connect: Connection refused (code 6)");
  auto connected = enumerate_capture_devices(sim);
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().format_chain(), "MMDeviceEnumerator: pa_context_connect: Connection refused (code 6)");
}
