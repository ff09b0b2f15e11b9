#pragma once
// Transcript segments of a recording, each also kept in the full-text index (by hand: the index
// has no triggers).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::storage {

struct NewSegment {
  std::string track;  // "mic" or "sys"
  std::string speaker;
  std::int64_t t_start_ms = 0;
  std::int64_t t_end_ms = 0;
  std::string text;
};

struct TranscriptSegment {
  std::int64_t id = 0;
  std::int64_t recording_id = 0;
  std::string track;
  std::string speaker;
  std::int64_t t_start_ms = 0;
  std::int64_t t_end_ms = 0;
  std::string text;

  bool operator==(const TranscriptSegment&) const = default;
};

// Stores the segments in list order under one lock hold, each with its full-text row. The first
// failing statement ends it; the segments before it stay.
Status insert_segments(Storage& storage, std::int64_t recording_id,
                       std::span<const NewSegment> segments);
// The recording's segments of both tracks by start time.
Result<std::vector<TranscriptSegment>> list_segments(Storage& storage, std::int64_t recording_id);

}  // namespace brindle::storage
