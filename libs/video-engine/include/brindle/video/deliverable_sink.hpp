#pragma once
// The deliverable build above the media library: the audio-driven interleave of the two tracks
// with the copied video, written to a sink that stands for the muxer. write_deliverable drives
// it with the FFmpeg sink; tests drive it with a recording sink.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "brindle/error.hpp"

namespace brindle::video {

// Stereo frames per audio chunk: one second of each track at 48 kHz.
inline constexpr std::int64_t kDeliverableChunkFrames = 48'000;
// Reads of the video source allowed over one build before it is taken for a source without end.
inline constexpr std::uint64_t kVideoReadCap = 5'000'000;

// The interleaved sample form the audio is handed to the encoder in.
enum class AudioInputType { Float, Pcm16 };

// The source's own compressed sample; the build never looks inside.
struct VideoPayload {
  virtual ~VideoPayload() = default;
};

struct VideoSample {
  std::int64_t time = 0;  // presentation time on the video file's timeline, 100 ns
  std::unique_ptr<VideoPayload> payload;
};

// One read of the video: the end of the stream, a gap (no sample), or a sample.
struct VideoRead {
  bool end_of_stream = false;
  std::optional<VideoSample> sample;
};

class VideoSampleSource {
 public:
  virtual ~VideoSampleSource() = default;
  virtual Result<VideoRead> read_sample() = 0;
};

struct VideoPassthrough {
  std::unique_ptr<VideoSampleSource> reader;
  std::uint32_t video_stream = 0;
};

// The muxer side. Each method returns its failure already under the step's context.
class DeliverableSink {
 public:
  virtual ~DeliverableSink() = default;
  // The stereo AAC stream (48 kHz, 128 kbit/s); its index.
  virtual Result<std::uint32_t> add_audio_stream() = 0;
  // The form write_audio delivers samples in; may be refused.
  virtual Status set_audio_input(std::uint32_t stream, AudioInputType type) = 0;
  // Opens the video file and adds its stream, to be copied without re-encoding.
  virtual Result<VideoPassthrough> open_video_passthrough(const std::filesystem::path& video_path) = 0;
  virtual Status begin_writing() = 0;
  // Interleaved stereo samples spanning [start, start + duration) in 100 ns units.
  virtual Status write_audio(std::uint32_t stream, std::span<const std::uint8_t> bytes,
                             std::int64_t start, std::int64_t duration) = 0;
  // A sample of the passthrough's reader, to be written at `time` (100 ns).
  virtual Status write_video(std::uint32_t stream, VideoSample sample, std::int64_t time) = 0;
  virtual Status finalize() = 0;
};

// The video copy: holds at most one sample read ahead of the audio.
class VideoRemuxer {
 public:
  VideoRemuxer(VideoPassthrough passthrough, std::int64_t offset);

  // Writes every further video sample whose shifted time is at most `limit`, in source order.
  Status pump(DeliverableSink& sink, std::int64_t limit);
  std::uint64_t reads() const { return reads_; }

 private:
  std::unique_ptr<VideoSampleSource> reader_;
  std::uint32_t video_stream_;
  std::int64_t offset_;
  std::optional<VideoSample> pending_;
  std::uint64_t reads_ = 0;
  bool at_end_ = false;
};

// The FFmpeg muxer: creates `path` for writing with the muxer `format_name` ("mp4"), named
// explicitly because a temporary name has no telling extension. Audio goes through FFmpeg's
// native AAC encoder, which takes planar float: either input form is converted to that.
Result<std::unique_ptr<DeliverableSink>> open_ffmpeg_deliverable_sink(const std::filesystem::path& path,
                                                                      const char* format_name);

// Both tracks, one second at a time, as stereo samples; after each one the remuxer catches up.
Status write_audio_tracks(DeliverableSink& sink, std::uint32_t audio_stream,
                          const std::filesystem::path& mic_path, const std::filesystem::path& sys_path,
                          bool pcm16, VideoRemuxer* remuxer);

// The whole build into an opened sink: streams, input form (float, else PCM16), writing, copy of
// the rest of the video, finalising.
Status write_deliverable_to(DeliverableSink& sink, const std::optional<std::filesystem::path>& video_path,
                            const std::filesystem::path& mic_path, const std::filesystem::path& sys_path,
                            std::int64_t video_offset);

}  // namespace brindle::video
