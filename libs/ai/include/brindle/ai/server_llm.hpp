#pragma once
// The language back end of account mode: the account server's model endpoint under the user's
// account token, naming the recording the request belongs to.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/ai/backends.hpp"
#include "brindle/http_client.hpp"
#include "brindle/uuid.hpp"

namespace brindle::ai {

class ServerLlmClient final : public LlmBackend {
 public:
  static constexpr std::chrono::seconds kTimeout{300};
  // A report object is far below this; a longer reply is refused unread.
  static constexpr std::uint64_t kMaxReplyBytes = 8u << 20;

  // 300 s per request and never any proxy. `server_url` prefixes every path unchanged.
  ServerLlmClient(std::string server_url, std::string token, std::optional<Uuid> recording_id);
  ServerLlmClient(std::string server_url, std::string token, std::optional<Uuid> recording_id,
                  std::chrono::milliseconds timeout);

  // The server's answer object itself, whatever it holds.
  Result<nlohmann::json> complete_json(std::string_view model, std::string_view system,
                                       std::string_view user, const nlohmann::json& schema,
                                       std::string_view schema_name) override;
  // The server's health check; any 2xx is success.
  Status health();
  Status verify() override { return health(); }

 private:
  std::string server_url_;
  std::string token_;
  Result<http::Client> http_;
  std::optional<Uuid> recording_id_;
};

}  // namespace brindle::ai
