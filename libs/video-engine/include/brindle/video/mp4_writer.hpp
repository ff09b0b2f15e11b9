#pragma once
// H.264 in fragmented MP4 from BGRA frames with presentation times (100 ns units).
// Fragments start at keyframes about a second apart, so a crash loses at most about a second;
// once finished, the file is rewritten as a plain MP4 with the same samples.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::video {

// The encoder settings of every video file; the benchmark hands the same ones to the ffmpeg tool.
inline constexpr std::string_view kX264Preset = "veryfast";
inline constexpr std::string_view kX264Tune = "zerolatency";
// A keyframe (and so a new fragment) once this much presentation time has passed since the last one.
inline constexpr std::int64_t kKeyframeSpacing = 10'000'000;
inline constexpr std::string_view kMovFlags = "frag_keyframe+empty_moov+default_base_moof";

// Process-wide FFmpeg set-up, done once: the libraries are loaded (a failure to load them is the
// error, the same for every call) and their log goes to standard error as whole lines.
Status ensure_mf_started();

class Mp4Writer {
 public:
  // Opens the file (created or truncated, readable by its user only) and begins writing at the
  // fitted output size. The file is synced to the disk at the first fragment boundary five
  // seconds of file time after the last sync, as the track files are, and when finished.
  static Result<Mp4Writer> create(const std::filesystem::path& path, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate);

  Mp4Writer(Mp4Writer&&) noexcept;
  Mp4Writer& operator=(Mp4Writer&&) noexcept;
  // Dropping an unfinished writer releases it without finalising the file; the fragments
  // already written stay readable.
  ~Mp4Writer();

  // Writes one frame at pts. A frame whose time does not advance is counted and skipped
  // without error. A frame of another size is stretched to the output size.
  Status write_frame(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                     std::int64_t pts);

  // Flushes the encoder and finalises the file, then rewrites it unfragmented under the same name
  // (left fragmented, and logged, when that fails); returns the frames written.
  Result<std::uint64_t> finish() &&;

  std::uint32_t out_width() const;
  std::uint32_t out_height() const;
  std::int64_t sample_duration() const;
  std::uint64_t frames_written() const;
  std::uint64_t frames_dropped() const;
  std::optional<std::int64_t> last_pts() const;

  struct Impl;

 private:
  explicit Mp4Writer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle::video
