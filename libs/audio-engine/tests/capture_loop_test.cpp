// The capture loop above the device layer, on the simulated backend.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "brindle/audio/capture.hpp"
#include "brindle/audio/sim_backend.hpp"

using namespace brindle::audio;
using namespace std::chrono_literals;

namespace {

// What one capture attempt sent, split by kind, with arrival order kept inside each list.
struct AttemptRun {
  std::vector<CaptureChunk> chunks;
  std::vector<CaptureEvent> finals;  // Failed and Ended events
};

// Runs one attempt until `chunks` chunks arrived or the capture ended by itself, then stops it.
AttemptRun run_attempt(SimBackend& sim, TrackKind kind, std::optional<std::string> id, std::size_t chunks) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_capture_channel();
  // The thread uses this function's locals by reference, which holds because it is joined before
  // the return.
  std::thread t([&, tx = std::move(tx)]() mutable { run_capture_loop(sim, kind, stop, std::move(tx), id); });
  AttemptRun r;
  // With 0 chunks the stop is requested right away. The device-choice test relies on the loop
  // still opening its device in that case.
  if (chunks == 0) stop->store(true);
  // Until the capture thread has gone (its sender with it).
  for (;;) {
    std::optional<CaptureEvent> ev;
    auto st = rx.recv_timeout(5s, ev);
    // Normally ends when the sender is gone; five seconds without an event end it too.
    if (st != brindle::RecvStatus::Received) break;
    if (auto* c = std::get_if<CaptureChunk>(&*ev)) {
      r.chunks.push_back(std::move(*c));
      // Chunks sent before the loop notices the stop are still collected, so there can be more
      // than were asked for.
      if (r.chunks.size() >= chunks) stop->store(true);
    } else {
      r.finals.push_back(std::move(*ev));
    }
  }
  // Needed when the wait ended by timeout or a stop was not yet requested; otherwise the join
  // could block.
  stop->store(true);
  t.join();
  return r;
}

// Turns the final events into one comparable text. A count other than one gives a text of its own,
// so a missing or doubled final event fails the comparison.
std::string failure_text(const AttemptRun& r) {
  if (r.finals.size() != 1) return "finals: " + std::to_string(r.finals.size());
  if (auto* f = std::get_if<CaptureFailed>(&r.finals[0])) return f->error.format_chain();
  return "ended";
}

}  // namespace

TEST(CaptureLoop, StereoFloatPacketsAreCopiedBitForBitAndSilenceIsZeros) {
  SimBackend sim;
  SimAttempt a;
  a.format = {48000, 2, 8, SampleFormat::F32};
  // 1.7 would expose clamping, and -0.0 would expose arithmetic on the samples.
  const std::vector<float> loud = {0.5f, -0.25f, 1.7f, -0.0f};
  a.packets = [&](std::size_t i) -> std::optional<SimPacket> {
    if (i == 0) return sim_f32_packet(loud, 2);
    if (i == 1) {
      SimPacket p;
      // Has frames but no bytes: 480 frames in 2 channels must come out as 960 zeros.
      p.frames = 480;
      p.silent = true;
      p.discontinuity = true;
      p.stamp_offset_ns = -5'000'000;
      return p;
    }
    return std::nullopt;
  };
  sim.script("sim.mic", {a});
  AttemptRun r = run_attempt(sim, TrackKind::Mic, std::nullopt, 2);
  ASSERT_EQ(r.chunks.size(), 2u);
  EXPECT_EQ(r.chunks[0].channels, 2);
  EXPECT_EQ(r.chunks[0].sample_rate, 48000u);
  ASSERT_EQ(r.chunks[0].samples.size(), 4u);
  // Compares the 16 bytes of the four floats, because == treats -0.0 and 0.0 as equal.
  EXPECT_EQ(std::memcmp(r.chunks[0].samples.data(), loud.data(), 16), 0);
  EXPECT_FALSE(r.chunks[0].discontinuity);
  EXPECT_EQ(r.chunks[1].samples, std::vector<float>(960, 0.0f));
  EXPECT_TRUE(r.chunks[1].discontinuity);
  // Stamps are the device's: 10 ms apart, the second 5 ms early.
  EXPECT_EQ(std::int64_t(r.chunks[1].timestamp_ns - r.chunks[0].timestamp_ns), 5'000'000);
  // A requested stop must close with an ended event and not with a failure.
  EXPECT_EQ(failure_text(r), "ended");
}

// Breaks one step of the capture per case and expects the error text to arrive unchanged in a
// single final event.
TEST(CaptureLoop, EveryFailingStepEndsWithExactlyOneFailedEvent) {
  struct Case {
    const char* name;
    std::function<void(SimBackend&, SimAttempt&)> setup;
    std::string expected;
  } cases[] = {
      {"connect", [](SimBackend& s, SimAttempt&) { s.set_connect_error("pa_context_connect: Connection refused (code 6)"); },
       "pa_context_connect: Connection refused (code 6)"},
      {"default", [](SimBackend& s, SimAttempt&) { s.set_default_capture(brindle::fail("no default capture device")); },
       "no default capture device"},
      {"open", [](SimBackend&, SimAttempt& a) { a.open_error = "pa_stream_connect_record: Timeout (code 8)"; },
       "pa_stream_connect_record: Timeout (code 8)"},
      {"format", [](SimBackend&, SimAttempt& a) { a.format.format = SampleFormat::Unsupported; }, "unsupported mix format"},
      {"start", [](SimBackend&, SimAttempt& a) { a.start_error = "start failed"; }, "start failed"},
      {"read", [](SimBackend&, SimAttempt& a) {
         // Delivers three packets and then the error. The run asks for 100 chunks, so the error
         // comes before the helper would request a stop.
         a.packets = sim_steady(std::vector<float>(480, 0.1f), 10ms, 1, 3);
         a.read_error_at_end = "pa_stream_peek: stream ended by the server";
       },
       "pa_stream_peek: stream ended by the server"},
      {"stop", [](SimBackend&, SimAttempt& a) { a.stop_error = "pa_stream_disconnect: Bad state (code 15)"; },
       "pa_stream_disconnect: Bad state (code 15)"},
  };
  for (auto& c : cases) {
    // A new backend per case keeps one case's errors out of the next.
    SimBackend sim;
    SimAttempt a;
    c.setup(sim, a);
    sim.script("sim.mic", {a});
    // Stopping after the first chunk lets a stop failure show; the others end by themselves.
    AttemptRun r = run_attempt(sim, TrackKind::Mic, std::nullopt, c.expected.find("disconnect") != std::string::npos ? 0 : 100);
    EXPECT_EQ(failure_text(r), c.expected) << c.name;
  }
}

TEST(CaptureLoop, MicOpensTheChosenDeviceElseTheDefaultAndSystemTheLoopback) {
  SimBackend sim;
  // Only "usb" is listed, so the id "unplugged" has to fall back to the default device.
  sim.set_endpoints({EndpointInfo{"usb", "USB Mic"}});
  run_attempt(sim, TrackKind::Mic, std::string("usb"), 0);
  run_attempt(sim, TrackKind::Mic, std::string("unplugged"), 0);
  run_attempt(sim, TrackKind::Mic, std::string(""), 0);
  run_attempt(sim, TrackKind::Mic, std::nullopt, 0);
  // A device id given for the system track must be ignored in favour of the loopback.
  run_attempt(sim, TrackKind::System, std::string("usb"), 0);
  // The order is dependable because each run joins its thread before the next one starts.
  EXPECT_EQ(sim.opened(), (std::vector<std::string>{"usb", "sim.mic", "sim.mic", "sim.mic", "sim.loopback"}));
}

// Covers a pipeline that drops its receiver: the loop has to notice that by itself, or the join
// below would hang.
TEST(CaptureLoop, ADroppedReceiverEndsThePollingAtOnce) {
  SimBackend sim;
  SimAttempt a;
  a.packets = sim_steady(std::vector<float>(480, 0.1f), 1ms);
  sim.script("sim.mic", {a});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_capture_channel();
  std::thread t([&, tx = std::move(tx)]() mutable { run_capture_loop(sim, TrackKind::Mic, stop, std::move(tx), std::nullopt); });
  std::optional<CaptureEvent> ev;
  // Waiting for one event makes sure the loop is already running when the receiver goes away.
  ASSERT_EQ(rx.recv_timeout(2s, ev), brindle::RecvStatus::Received);
  rx.reset();
  t.join();  // ends although its stop flag was never set
  EXPECT_FALSE(stop->load());
}
