#pragma once
// Reading Ogg/Opus track files back: Ogg packets in file order, and 48 kHz mono samples.
#include <brindle/error.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace brindle::audio {

// The longest Opus frame, 120 ms at 48 kHz: room for any one packet's samples.
inline constexpr std::size_t kDecodeBufferSamples = 5760;

struct OggPacket {
  // Valid until the next call of the reader.
  std::span<const std::uint8_t> data;
  // Granule position of the page on which the packet ends (-1 when that page has none).
  std::int64_t page_granule = -1;
  // The packet ends the logical stream.
  bool end_of_stream = false;
};

// Packets of the one logical stream of an Ogg file, in order, regardless of page boundaries.
// A page cut off by the end of the file (what a crash leaves) ends the stream normally; a lost
// capture pattern, a page checksum mismatch, a missing page or a page of another stream is an
// error.
class OggPacketReader {
 public:
  // The file is opened read-only; other handles may write or delete it meanwhile. The error is the
  // system's, without context.
  static Result<OggPacketReader> open(const std::filesystem::path& path);
  static OggPacketReader from_bytes(std::vector<std::uint8_t> bytes);
  ~OggPacketReader();
  OggPacketReader(OggPacketReader&&) noexcept;
  OggPacketReader& operator=(OggPacketReader&&) noexcept;

  // The next packet, or nothing at the end of the file.
  Result<std::optional<OggPacket>> next();

 private:
  struct State;
  explicit OggPacketReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Pre-skip of an identification header: the 16-bit little-endian value at offset 10 of a packet
// longer than 11 bytes that begins with "OpusHead"; otherwise 0.
std::uint32_t read_pre_skip(std::span<const std::uint8_t> packet);

// libopus decoder for 48 kHz mono.
class OpusMonoDecoder {
 public:
  static Result<OpusMonoDecoder> create();
  ~OpusMonoDecoder();
  OpusMonoDecoder(OpusMonoDecoder&&) noexcept;
  OpusMonoDecoder& operator=(OpusMonoDecoder&&) noexcept;

  // Decodes one packet (no forward error correction) into the kDecodeBufferSamples buffer; the
  // samples stay valid until the next call.
  Result<std::span<const float>> decode(std::span<const std::uint8_t> packet);

 private:
  struct State;
  explicit OpusMonoDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A track file read back as 48 kHz mono samples in blocks, without the pre-skip the identification
// header announces. The first two packets are the headers and are never decoded.
class OpusFileReader {
 public:
  // Errors: "open {path}" over the I/O error, "create opus decoder" over the Opus error.
  static Result<OpusFileReader> open(const std::filesystem::path& path);
  // The same over a file's bytes held in memory.
  static Result<OpusFileReader> from_bytes(std::vector<std::uint8_t> bytes);
  ~OpusFileReader();
  OpusFileReader(OpusFileReader&&) noexcept;
  OpusFileReader& operator=(OpusFileReader&&) noexcept;

  // A block of 1 to max samples, or nothing once no samples are left. Errors: "read ogg packet"
  // or "decode opus packet" over the cause; max 0 is refused. After an error the reader is done.
  Result<std::optional<std::vector<float>>> read(std::size_t max);

 private:
  struct State;
  explicit OpusFileReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brindle::audio
