#pragma once
// The speech back end of own-keys mode: Deepgram's transcription API with the user's key, one
// whole track file per request, speakers separated.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/ai/backends.hpp"
#include "brindle/http_client.hpp"

namespace brindle::ai {

class DeepgramClient final : public SttBackend {
 public:
  static constexpr std::string_view kBaseUrl = "https://api.deepgram.com";
  static constexpr std::chrono::seconds kTimeout{300};
  static constexpr std::chrono::seconds kVerifyTimeout{15};
  // The words of a whole track with their times: hours of speech stay well below this.
  static constexpr std::uint64_t kMaxReplyBytes = 64u << 20;

  // For analysis: the public API, 300 s per request.
  explicit DeepgramClient(std::string api_key);
  static DeepgramClient with_base_url(std::string api_key, std::string base_url);
  // For the key check: 15 s per request.
  static DeepgramClient new_for_verify(std::string api_key);
  // `base_url` without a trailing slash; paths are appended as they stand. Never any proxy.
  DeepgramClient(std::string api_key, std::string base_url, std::chrono::milliseconds timeout);

  Result<std::vector<Seg>> transcribe(std::span<const std::uint8_t> ogg,
                                      std::string_view speaker_prefix) override;
  // Succeeds only when the key check answers exactly 200.
  Status verify() override;

 private:
  std::string api_key_;
  std::string base_url_;
  Result<http::Client> http_;
};

// One segment per run of words of one speaker with gaps of at most a second, labelled
// "<prefix>-<speaker number>". A missing or malformed word list gives no segments.
std::vector<Seg> group_words_into_segments(const nlohmann::json& answer,
                                           std::string_view speaker_prefix);

}  // namespace brindle::ai
