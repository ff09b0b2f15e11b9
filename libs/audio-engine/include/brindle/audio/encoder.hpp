#pragma once
// Ogg/Opus track files: 48 kHz mono Opus in 20 ms packets inside one Ogg stream, written page by
// page straight to the file so that whatever reached the disk is readable after a crash.
//
// The pieces below TrackEncoder (the header packets, the page writer, the frame encoder) are
// public so that other writers of Ogg/Opus files (with another serial number, vendor text or page
// rule) reuse them instead of repeating the container work.
#include <brindle/error.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace brindle::audio {

inline constexpr std::uint32_t kSampleRate = 48000;
// One Opus frame: 20 ms at 48 kHz.
inline constexpr std::size_t kFrameSamples = 960;
inline constexpr std::size_t kMaxPacketBytes = 4000;
// libopus's look-ahead at 48 kHz mono VOIP: the decoder drops this many samples at the start.
inline constexpr std::uint16_t kPreSkip = 312;
// A page ends and the file is flushed once more than this many samples were encoded since the
// last flush: every 240,000 samples (five seconds, 250 packets).
inline constexpr std::uint64_t kFlushAfterSamples = 239'999;
// "REC1" in the file's byte order 31 43 45 52.
inline constexpr std::uint32_t kTrackSerial = 0x52454331;
inline constexpr std::string_view kTrackVendor = "brindle";

// The 19-byte identification header: version 1, one channel, the pre-skip, 48000 Hz input rate,
// gain 0, mapping family 0.
std::vector<std::uint8_t> opus_head_packet(std::uint16_t pre_skip = kPreSkip);
// The comment header: the vendor text and no user comments.
std::vector<std::uint8_t> opus_tags_packet(std::string_view vendor);

// Where a packet leaves its page: on a page still open, at the end of its page, or at the end of
// the stream (its page carries the end-of-stream flag).
enum class PacketEnd { None, Page, Stream };

// One logical Ogg stream (RFC 3533). A page is handed to the sink as soon as it is complete: when
// a packet ends it (PacketEnd::Page or ::Stream) or when its 255 lacing values are used up.
class OggPageWriter {
 public:
  // Receives one whole page, header and body; an error stops the writer's caller.
  using PageSink = std::function<Status(std::span<const std::uint8_t> header,
                                        std::span<const std::uint8_t> body)>;

  OggPageWriter(std::uint32_t serial, PageSink sink);
  ~OggPageWriter();
  OggPageWriter(OggPageWriter&&) noexcept;
  OggPageWriter& operator=(OggPageWriter&&) noexcept;

  // granule is the packet's granule position; a page carries that of the last packet ending on it.
  Status write_packet(std::span<const std::uint8_t> packet, std::uint64_t granule, PacketEnd end);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// libopus encoder for 48 kHz mono, OPUS_APPLICATION_VOIP, with no encoder control set.
class OpusMonoEncoder {
 public:
  static Result<OpusMonoEncoder> create();
  ~OpusMonoEncoder();
  OpusMonoEncoder(OpusMonoEncoder&&) noexcept;
  OpusMonoEncoder& operator=(OpusMonoEncoder&&) noexcept;

  // Encodes exactly one frame of kFrameSamples samples into at most kMaxPacketBytes bytes. The
  // packet stays valid until the next call.
  Result<std::span<const std::uint8_t>> encode(std::span<const float> frame);

 private:
  struct State;
  explicit OpusMonoEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Where the signal path appends 48 kHz mono samples: a buffer and the step that encodes its whole
// frames. TrackEncoder is the real one.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual std::vector<float>& pending() = 0;
  virtual Status encode_pending(bool end_of_stream) = 0;
};

// Writes one track file ("_mic.ogg" or "_sys.ogg"). Dropping it unfinished closes the file where
// it stands: packets of the page in progress are lost and no end-of-stream page exists.
class TrackEncoder final : public SampleSink {
 public:
  // Creates (or replaces) the file and writes both header pages, unflushed.
  static Result<TrackEncoder> create(const std::filesystem::path& path);
  ~TrackEncoder() override;
  TrackEncoder(TrackEncoder&&) noexcept;
  TrackEncoder& operator=(TrackEncoder&&) noexcept;

  // Samples waiting for a whole frame; the signal path appends here.
  std::vector<float>& pending() override;
  // Encodes every whole frame in pending(); ends a page and flushes the file every five seconds.
  Status encode_pending(bool end_of_stream) override;
  // Pads and encodes the last frame, ends the stream, flushes and closes the file (also on
  // failure). Returns every sample ever appended, without the padding.
  Result<std::uint64_t> finish() &&;

  // Samples encoded so far, the padding of the last frame included (the last granule position).
  std::uint64_t granule() const;
  // How often the file was flushed to disk.
  std::uint64_t flushes() const;

 private:
  struct State;
  explicit TrackEncoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brindle::audio
