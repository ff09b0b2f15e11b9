// One track of a recording: its file, its place on the recording clock, and the device attempts
// that feed it.
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "brindle/audio/encoder.hpp"
#include "brindle/audio/recorder.hpp"
#include "brindle/audio/sync.hpp"

namespace brindle::audio {

namespace {

constexpr auto kReceiveWait = std::chrono::milliseconds(100);
constexpr auto kRetryPause = std::chrono::milliseconds(300);

// One device attempt: its own stop flag, channel and capture thread.
struct Attempt {
  StopFlag stop;
  CaptureReceiver events;
  Worker<void> thread;

  // Stops the capture thread and waits for it; its panic, if any, is of no further use here.
  void end() {
    stop->store(true);
    if (thread.joinable()) (void)thread.join("capture thread panicked");
  }
};

Result<Attempt> begin_attempt(const std::shared_ptr<AudioBackend>& backend, TrackKind kind,
                              const std::optional<std::string>& device_id) {
  Attempt a;
  a.stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_capture_channel();
  a.events = std::move(rx);
  a.thread = BRINDLE_TRY(Worker<void>::spawn(
      "", [backend, kind, stop = a.stop, tx = std::move(tx), device_id]() mutable {
        run_capture_loop(*backend, kind, stop, std::move(tx), device_id);
      }));
  return a;
}

}  // namespace

Result<std::uint64_t> run_track_pipeline(AudioBackend& backend_ref, TrackKind kind, const std::filesystem::path& path,
                                         std::uint64_t t0_ns, StopFlag stop, StopFlag invalidate,
                                         std::optional<std::string> device_id) {
  // Capture threads share the backend; they never outlive this function, which joins each.
  std::shared_ptr<AudioBackend> backend(std::shared_ptr<AudioBackend>(), &backend_ref);
  auto encoder = BRINDLE_TRY(TrackEncoder::create(path));
  SyncState sync{t0_ns, 0, kSampleRate};
  std::optional<LinearResampler> resampler;
  std::uint32_t failures = 0;

  auto push = [&](const CaptureChunk& c) {
    return push_chunk(encoder, sync, resampler, c.timestamp_ns, c.samples, c.channels, c.sample_rate);
  };

  Attempt attempt = BRINDLE_TRY(begin_attempt(backend, kind, device_id));
  for (;;) {
    if (stop->load()) {
      attempt.end();
      // Whatever the device delivered before the stop belongs to the track.
      std::optional<CaptureEvent> queued;
      while (attempt.events.recv_timeout(std::chrono::milliseconds(0), queued) == RecvStatus::Received) {
        if (auto* chunk = std::get_if<CaptureChunk>(&*queued)) BRINDLE_TRYV(push(*chunk));
      }
      return std::move(encoder).finish();
    }
    if (invalidate->exchange(false)) {
      attempt.end();
      attempt.events.reset();  // what the old device still had queued is dropped
      attempt = BRINDLE_TRY(begin_attempt(backend, kind, device_id));
      continue;
    }
    std::optional<CaptureEvent> ev;
    RecvStatus received = attempt.events.recv_timeout(kReceiveWait, ev);
    if (received == RecvStatus::Timeout) continue;
    if (received == RecvStatus::Received) {
      if (auto* chunk = std::get_if<CaptureChunk>(&*ev)) {
        failures = 0;
        if (auto pushed = push(*chunk); !pushed) {
          attempt.end();
          return fail(std::move(pushed).error());  // the file keeps its pages, without an end
        }
        continue;
      }
      if (std::holds_alternative<CaptureEnded>(*ev)) {
        attempt.end();
        return std::move(encoder).finish();
      }
    }
    // A Failed event, or a capture thread that died without its final event: either way the
    // attempt failed, and the track carries on with a new one rather than ending as if complete.
    attempt.end();
    ++failures;
    if (failures > kFailureBudget) {
      (void)std::move(encoder).finish();
      return fail(fmt::format(
          "{} track: device kept failing to open ({} consecutive invalidations with no frames captured); giving up",
          track_kind_word(kind), failures));
    }
    std::this_thread::sleep_for(kRetryPause);
    attempt = BRINDLE_TRY(begin_attempt(backend, kind, device_id));
  }
}

}  // namespace brindle::audio
