#pragma once
// The language back end of own-keys mode: an OpenAI-compatible chat-completions API with the
// user's key, base URL and optional proxy, asked for strict structured output.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/ai/backends.hpp"
#include "brindle/http_client.hpp"

namespace brindle::ai {

// A client with the given time-out that uses `proxy` for every request when it is given and
// usable; otherwise (after one log line for an unusable one) the environment's proxy settings.
// Replies are capped at OpenAiClient::kMaxReplyBytes.
Result<http::Client> openai_transport(const std::optional<std::string>& proxy,
                                      std::chrono::milliseconds timeout);

class OpenAiClient final : public LlmBackend {
 public:
  static constexpr std::chrono::seconds kTimeout{300};
  static constexpr std::chrono::seconds kVerifyTimeout{15};
  // A completion or the model list is far below this; a longer reply is refused unread.
  static constexpr std::uint64_t kMaxReplyBytes = 8u << 20;

  // For analysis: 300 s per request. `base_url` prefixes every path unchanged.
  OpenAiClient(std::string api_key, std::string base_url, std::optional<std::string> proxy);
  // For the key check: 15 s per request.
  static OpenAiClient new_for_verify(std::string api_key, std::string base_url,
                                     std::optional<std::string> proxy);
  OpenAiClient(std::string api_key, std::string base_url, std::optional<std::string> proxy,
               std::chrono::milliseconds timeout);

  Result<nlohmann::json> complete_json(std::string_view model, std::string_view system,
                                       std::string_view user, const nlohmann::json& schema,
                                       std::string_view schema_name) override;
  // Succeeds only when the model list answers exactly 200.
  Status verify() override;

 private:
  std::string api_key_;
  std::string base_url_;
  Result<http::Client> http_;
};

}  // namespace brindle::ai
