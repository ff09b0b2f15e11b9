// The capture thread of one device attempt, written once above the device layer.
#include <chrono>
#include <limits>
#include <thread>

#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/capture.hpp"
#include "capture_open.hpp"

namespace brindle::audio {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(10);

// Opens, polls and stops one stream; the result is the thread's final event.
CaptureEvent capture(AudioBackend& backend, TrackKind kind, const StopFlag& stop, CaptureSender& events,
                     const std::optional<std::string>& device_id) {
  auto session = backend.connect();
  if (!session) return CaptureFailed{std::move(session).error()};
  // This is declared after session, so on each return path the stream is destroyed before the
  // session it came from. The failure returns rely on that destruction, because they do not call
  // stop().
  auto opened = open_track_stream(**session, kind, device_id);
  if (!opened) return CaptureFailed{std::move(opened).error()};
  CaptureStream& stream = **opened;
  const MixFormat format = stream.mix_format();
  // The format is checked before the stream starts, so no packet in an unsupported format reaches
  // convert_to_f32.
  if (format.format == SampleFormat::Unsupported)
    return CaptureFailed{Error("unsupported mix format")};
  if (auto started = stream.start(); !started) return CaptureFailed{std::move(started).error()};

  bool receiver_gone = false;
  // The stop flag is read between polls, not between packets, so packets already queued are
  // drained before the loop ends.
  while (!stop->load() && !receiver_gone) {
    std::this_thread::sleep_for(kPollPeriod);
    for (;;) {
      auto packet = stream.next_packet();
      if (!packet) return CaptureFailed{std::move(packet).error()};
      if (!*packet) break;
      const CapturePacket& p = **packet;
      CaptureChunk chunk;
      if (p.silent) {
        chunk.samples.assign(std::size_t(p.frames) * format.channels, 0.0f);
      } else {
        // The frame count and the bytes delivered may disagree, and the smaller bound wins: 480
        // frames of 4 bytes allow 1920 bytes, so a 2000-byte buffer is cut to 1920.
        std::size_t bytes = std::min<std::size_t>(p.data.size(), std::size_t(p.frames) * format.bytes_per_frame);
        chunk.samples = convert_to_f32(p.data.first(bytes), format.format);
      }
      chunk.timestamp_ns = p.timestamp_ns;
      chunk.channels = format.channels;
      chunk.sample_rate = format.sample_rate;
      chunk.discontinuity = p.discontinuity;
      // The chunk owns its samples by now, so the packet can go back to the device before the
      // send. p.data must not be read after this.
      if (auto released = stream.release_packet(); !released) return CaptureFailed{std::move(released).error()};
      if (!events.send(std::move(chunk))) {
        receiver_gone = true;
        break;
      }
    }
  }
  if (auto stopped = stream.stop(); !stopped) return CaptureFailed{std::move(stopped).error()};
  return CaptureEnded{};
}

}  // namespace

std::pair<CaptureSender, CaptureReceiver> make_capture_channel() {
  return make_channel<CaptureEvent>(std::numeric_limits<std::size_t>::max());
}

// The final event is sent after all chunks, and the receiver learns from it how the attempt ended.
// The result of that send is ignored because the receiver may already be gone.
void run_capture_loop(AudioBackend& backend, TrackKind kind, StopFlag stop, CaptureSender events,
                      std::optional<std::string> device_id) {
  CaptureEvent last = capture(backend, kind, stop, events, device_id);
  events.send(std::move(last));
}

}  // namespace brindle::audio
