#pragma once
// Cutting a long track into pieces the account server accepts in one request: each piece is
// re-encoded as a small Ogg/Opus file of its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::ai {

// "STC1" in the file's byte order 31 43 54 53.
inline constexpr std::uint32_t kSttChunkSerial = 0x53544331;
inline constexpr std::string_view kSttChunkVendor = "parlevo-stt-chunk";

struct SttChunk {
  std::vector<std::uint8_t> bytes;  // a complete Ogg/Opus file
  std::int64_t offset_ms = 0;       // the piece's start in the track, after the pre-skip
};

struct SttChunkLimits {
  // A file up to this size is sent whole; a re-encoded piece above it is halved.
  std::size_t max_bytes = 20'971'520;
  // Piece length in 48 kHz samples: 20 minutes.
  std::uint64_t piece_samples = 57'600'000;
  // Only pieces longer than this (10 minutes) are halved.
  std::uint64_t halve_above_samples = 28'800'000;
};

struct SttPiece {
  std::uint64_t start_sample = 0;
  std::uint64_t samples = 0;
};

// The consecutive pieces of a track of `total_samples` decoded samples, before any halving.
std::vector<SttPiece> plan_stt_pieces(std::uint64_t total_samples, const SttChunkLimits& limits = {});
// A piece's offset: whole milliseconds, rounded down.
std::int64_t stt_offset_ms(std::uint64_t start_sample);

// One chunk holding the file itself when it is small enough or holds no audio; otherwise the
// re-encoded pieces in order. Every chunk is built before this returns. The decoded samples are
// never held whole: each piece is encoded while the track is decoded.
Result<std::vector<SttChunk>> split_for_stt(std::span<const std::uint8_t> ogg,
                                            const SttChunkLimits& limits = {});

// 48 kHz mono samples as a complete Ogg/Opus file of the chunk stream (padded to whole 20 ms
// frames, one packet per page, the last page ending the stream).
Result<std::vector<std::uint8_t>> encode_stt_chunk(std::span<const float> samples);

}  // namespace brindle::ai
