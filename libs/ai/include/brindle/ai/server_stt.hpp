#pragma once
// The speech back end of account mode: the account server transcribes under the signed-in
// user's account and keeps the usage quota. A long track goes in re-encoded pieces, one request
// each, and the segment times of each answer are shifted by the piece's start.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/ai/backends.hpp"
#include "brindle/ai/stt_chunk.hpp"
#include "brindle/http_client.hpp"
#include "brindle/uuid.hpp"

namespace brindle::ai {

class ServerSttClient final : public SttBackend {
 public:
  static constexpr std::chrono::seconds kTimeout{300};
  // The segments of one piece of at most 20 minutes are far below this.
  static constexpr std::uint64_t kMaxReplyBytes = 8u << 20;

  // 300 s per request and never any proxy. `server_url` prefixes every path unchanged;
  // `duration_ms` goes with the first request of a track only.
  ServerSttClient(std::string server_url, std::string token, Uuid recording_uuid,
                  std::optional<std::int64_t> duration_ms);
  ServerSttClient(std::string server_url, std::string token, Uuid recording_uuid,
                  std::optional<std::int64_t> duration_ms, std::chrono::milliseconds timeout,
                  SttChunkLimits limits);

  Result<std::vector<Seg>> transcribe(std::span<const std::uint8_t> ogg,
                                      std::string_view speaker_prefix) override;
  Status verify() override { return health(); }
  Status health();

  // One request: the chunk's segments, times relative to the chunk.
  Result<std::vector<Seg>> transcribe_chunk(std::span<const std::uint8_t> chunk, std::string_view speaker_prefix,
                                            std::string_view track, std::optional<std::int64_t> duration_ms);

 private:
  std::string server_url_;
  std::string token_;
  Result<http::Client> http_;
  Uuid recording_uuid_;
  std::optional<std::int64_t> duration_ms_;
  SttChunkLimits limits_;
};

// The segments of a 2xx answer of "/v1/stt": {"segments":[{"speaker","t_start_ms","t_end_ms",
// "text"}]}, every key required and none twice; other keys are ignored.
Result<std::vector<Seg>> parse_stt_response(std::string_view body);

}  // namespace brindle::ai
