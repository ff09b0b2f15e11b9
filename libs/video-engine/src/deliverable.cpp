/*
 * Builds the finished recording: two Opus tracks become one stereo stream, microphone left and
 * system right, and an optional video's compressed packets are copied in beside it.
 * write_deliverable builds under a temporary name and touches the output path only once the sink
 * has finalized. Audio sets the pace: after each chunk written, VideoRemuxer sends the packets
 * that fall before that chunk's end, so both streams reach the muxer in step. All times passed to
 * the sink are in units of 100 ns.
 */
#include "brindle/video/deliverable.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "brindle/audio/decode.hpp"
#include "brindle/encoding.hpp"
#include "brindle/video/deliverable_sink.hpp"
#include "private_output.hpp"
#include "utf8_path.hpp"

namespace brindle::video {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHundredNsPerSecond = 10'000'000;
constexpr std::int64_t kSampleRate = 48'000;
// Both forms share one container; the caller's extension tells players what to expect.
constexpr const char* kMuxerFormat = "mp4";

Result<audio::OpusFileReader> open_track(const fs::path& path, const char* which) {
  auto reader = audio::OpusFileReader::open(path);
  // `which` goes only into the error text, so a failure tells the two tracks apart.
  if (!reader)
    return fail(std::move(reader).error().context(fmt::format("open {} track {}", which, path_to_text_lossy(path))));
  return reader;
}

}  // namespace

// The shorter side is padded with silence because the buffer starts as zeros: left {a, b} with
// right {c} gives a, c, b, 0. An empty side leaves its channel silent throughout.
std::vector<float> interleave_stereo(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::max(left.size(), right.size());
  std::vector<float> out(n * 2, 0.0f);
  for (std::size_t i = 0; i < left.size(); ++i) out[2 * i] = left[i];
  for (std::size_t i = 0; i < right.size(); ++i) out[2 * i + 1] = right[i];
  return out;
}

std::vector<std::uint8_t> pcm16_bytes(std::span<const float> samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (float x : samples) {
    std::int16_t v = 0;
    // Clamping comes first so loud samples saturate instead of overflowing the cast, and NaN stays
    // 0 because converting it to an integer is undefined. For example 0.5 scales to 16383.5,
    // rounds to 16384 and is stored as bytes 00 40.
    if (!std::isnan(x)) v = static_cast<std::int16_t>(std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
    const auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

std::vector<std::uint8_t> f32_bytes(std::span<const float> samples) {
  // The plain memory copy below is little-endian IEEE float only on targets where this holds;
  // others fail to compile.
  static_assert(std::numeric_limits<float>::is_iec559 && std::endian::native == std::endian::little);
  std::vector<std::uint8_t> out(samples.size() * sizeof(float));
  if (!samples.empty()) std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

VideoRemuxer::VideoRemuxer(VideoPassthrough passthrough, std::int64_t offset)
    : reader_(std::move(passthrough.reader)), video_stream_(passthrough.video_stream), offset_(offset) {}

// Writes packets whose shifted time is at or below `limit` and keeps the first later one in
// pending_ for the next call. With offset 0 and limit 10,000,000, a packet at 9,900,000 goes out
// and one at 10,100,000 waits.
Status VideoRemuxer::pump(DeliverableSink& sink, std::int64_t limit) {
  for (;;) {
    if (pending_) {
      const std::int64_t t = offset_ + pending_->time;
      if (t > limit) return {};
      VideoSample sample = std::move(*pending_);
      // Moving out of the optional leaves it engaged, so without this reset the next turn would
      // send the emptied sample again.
      pending_.reset();
      BRINDLE_TRYV(sink.write_video(video_stream_, std::move(sample), t));
      continue;
    }
    if (at_end_) return {};
    // reads_ runs on across calls, so the cap bounds the whole file; a source that never reports
    // its end becomes an error, not an endless loop.
    if (++reads_ > kVideoReadCap) return fail("VideoRemuxer: exceeded safety iteration cap without EOS");
    VideoRead read = BRINDLE_TRY(reader_->read_sample());
    if (read.end_of_stream) {
      at_end_ = true;
      return {};
    }
    // A read with neither a sample nor the end is a gap, and the loop simply reads on.
    if (read.sample) pending_ = std::move(read.sample);
  }
}

Status write_audio_tracks(DeliverableSink& sink, std::uint32_t audio_stream, const fs::path& mic_path,
                          const fs::path& sys_path, bool pcm16, VideoRemuxer* remuxer) {
  audio::OpusFileReader mic = BRINDLE_TRY(open_track(mic_path, "mic"));
  audio::OpusFileReader sys = BRINDLE_TRY(open_track(sys_path, "sys"));
  std::int64_t frames = 0;
  for (;;) {
    // Always microphone first, then system, one second each, so the two stay in step.
    auto mic_chunk = BRINDLE_TRY_CTX(mic.read(kDeliverableChunkFrames), "decode mic chunk");
    auto sys_chunk = BRINDLE_TRY_CTX(sys.read(kDeliverableChunkFrames), "decode sys chunk");
    // The loop ends only when both tracks are done; a track that ends earlier is heard as silence
    // from there on.
    if (!mic_chunk && !sys_chunk) return {};
    std::span<const float> left, right;
    if (mic_chunk) left = *mic_chunk;
    if (sys_chunk) right = *sys_chunk;
    const std::vector<float> stereo = interleave_stereo(left, right);
    const auto n = static_cast<std::int64_t>(stereo.size() / 2);
    const std::vector<std::uint8_t> bytes = pcm16 ? pcm16_bytes(stereo) : f32_bytes(stereo);
    // Times come from the running frame count, so rounding never accumulates.
    const std::int64_t start = frames * kHundredNsPerSecond / kSampleRate;
    // With frames = 48,000 and n = 24,000 the chunk runs from 10,000,000 to 15,000,000. The
    // product stays within 64 bits for about 222 days of audio.
    const std::int64_t end = (frames + n) * kHundredNsPerSecond / kSampleRate;
    frames += n;
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
      return fail("audio chunk too large for an MF buffer");
    BRINDLE_TRYV(sink.write_audio(audio_stream, bytes, start, end - start));
    if (remuxer) BRINDLE_TRYV(remuxer->pump(sink, end));
  }
}

Status write_deliverable_to(DeliverableSink& sink, const std::optional<fs::path>& video_path,
                            const fs::path& mic_path, const fs::path& sys_path, std::int64_t video_offset) {
  const std::uint32_t audio_stream = BRINDLE_TRY(sink.add_audio_stream());
  bool pcm16 = false;
  if (!sink.set_audio_input(audio_stream, AudioInputType::Float)) {
    // A refused float input is replaced once by PCM16; only that second refusal is an error.
    BRINDLE_TRYV_CTX(sink.set_audio_input(audio_stream, AudioInputType::Pcm16),
                     "SetInputMediaType (audio, PCM16 fallback)");
    pcm16 = true;
  }
  std::optional<VideoRemuxer> remuxer;
  // The video stream has to be added before begin_writing, since the container header lists the
  // streams.
  if (video_path) remuxer.emplace(BRINDLE_TRY(sink.open_video_passthrough(*video_path)), video_offset);
  BRINDLE_TRYV(sink.begin_writing());
  BRINDLE_TRYV(write_audio_tracks(sink, audio_stream, mic_path, sys_path, pcm16, remuxer ? &*remuxer : nullptr));
  // Video may outlast the audio, so the largest possible limit releases all that remains.
  if (remuxer) BRINDLE_TRYV(remuxer->pump(sink, std::numeric_limits<std::int64_t>::max()));
  return sink.finalize();
}

fs::path deliverable_temp_path(const fs::path& output_path) {
  fs::path temp = output_path;
  // Added after the full name, "a.mp4" becoming "a.mp4.partial", so the file stays in the output's
  // own directory.
  temp += ".partial";
  return temp;
}

Status write_deliverable(const std::optional<fs::path>& video_path, const fs::path& mic_path,
                         const fs::path& sys_path, const fs::path& output_path, std::int64_t video_offset) {
  BRINDLE_TRYV(require_utf8_path(output_path));
  const fs::path temp = deliverable_temp_path(output_path);
  std::error_code ignored;
  // A build cut off by a crash leaves its temporary file; this build replaces it.
  fs::remove(temp, ignored);
  // The lambda gathers every early return into one Status, and its end destroys the sink, so the
  // temporary file is no longer held open when it is removed or moved into place.
  Status built = [&]() -> Status {
    auto sink = BRINDLE_TRY(open_ffmpeg_deliverable_sink(temp, kMuxerFormat));
    return write_deliverable_to(*sink, video_path, mic_path, sys_path, video_offset);
  }();
  if (!built) {
    // A failed removal is ignored so that the build's own error is the one returned.
    fs::remove(temp, ignored);
    return built;
  }
  return replace_with_temp(temp, output_path);
}

}  // namespace brindle::video
