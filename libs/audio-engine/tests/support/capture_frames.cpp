/*
 * Runs the capture loop on its own thread and gathers what it sends until a condition, an ending
 * event or the deadline stops it. The loop and the collector share a stop flag and a channel.
 * capture_frames is capture_until with a frame count as its condition.
 */
#include "capture_frames.hpp"

#include <atomic>
#include <memory>
#include <thread>

#include "brindle/audio/pulse_backend.hpp"

namespace brindle_test {

using namespace brindle::audio;
using namespace std::chrono_literals;

Capture capture_until(TrackKind kind, std::optional<std::string> id, const std::function<bool(const Capture&)>& done,
                      std::chrono::seconds limit) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = make_capture_channel();
  // The lambda holds references to this function's locals, so the thread must be joined before
  // returning.
  std::thread t([&, tx = std::move(tx)]() mutable { run_capture_loop(*pulse_backend(), kind, stop, std::move(tx), id); });
  Capture c;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<CaptureEvent> ev;
    auto st = rx.recv_timeout(100ms, ev);
    if (st == brindle::RecvStatus::Disconnected) break;
    if (st == brindle::RecvStatus::Timeout) continue;
    if (auto* chunk = std::get_if<CaptureChunk>(&*ev)) {
      // Samples are interleaved: 960 samples in 2 channels add 480 frames. This must come before
      // the chunk is moved away.
      c.frames += chunk->samples.size() / chunk->channels;
      c.chunks.push_back(std::move(*chunk));
      // Once stop is set, done is not asked again, but the loop keeps receiving so the ending
      // event can still arrive.
      if (!stop->load() && done(c)) stop->store(true);
    } else {
      c.last = std::move(ev);
      break;
    }
  }
  stop->store(true);
  t.join();
  std::optional<CaptureEvent> ev;
  // After the join nothing more is sent, so a zero wait is enough to search the queue for the
  // ending event. Chunks found here are discarded and not counted.
  while (!c.last && rx.recv_timeout(0ms, ev) == brindle::RecvStatus::Received)
    if (!std::holds_alternative<CaptureChunk>(*ev)) c.last = std::move(ev);
  return c;
}

Capture capture_frames(TrackKind kind, std::optional<std::string> id, std::uint64_t frames,
                       std::chrono::seconds limit, const std::function<void(std::uint64_t)>& on_frames) {
  return capture_until(kind, std::move(id), [&](const Capture& c) {
    if (on_frames) on_frames(c.frames);
    return c.frames >= frames;
  }, limit);
}

}  // namespace brindle_test
