/*
 * Sends one prompt with its schema to the account server's /v1/llm and returns the reply as parsed
 * JSON. The constructor stores the HTTP client or the error from building it, and complete_json
 * and health look at that result before they send anything.
 */
#include "brindle/ai/server_llm.hpp"

#include <fmt/format.h>

#include "reply_json.hpp"
#include "server_health.hpp"

namespace brindle::ai {

ServerLlmClient::ServerLlmClient(std::string server_url, std::string token, std::optional<Uuid> recording_id)
    : ServerLlmClient(std::move(server_url), std::move(token), recording_id, kTimeout) {}

ServerLlmClient::ServerLlmClient(std::string server_url, std::string token, std::optional<Uuid> recording_id,
                                 std::chrono::milliseconds timeout)
    : server_url_(std::move(server_url)),
      token_(std::move(token)),
      http_(http::Client::build({timeout, http::ProxyMode::Off, {}, kMaxReplyBytes})),
      recording_id_(recording_id) {}

Result<nlohmann::json> ServerLlmClient::complete_json(std::string_view model, std::string_view system,
                                                      std::string_view user, const nlohmann::json& schema,
                                                      std::string_view schema_name) {
  using nlohmann::json;
  // Copied, because http_ keeps the error and a later call reports it again.
  if (!http_) return fail(Error(http_.error()).context("server llm request"));
  // Without a recording, recording_id is sent as null, so the key is present either way.
  json body = {
      {"model", model},
      {"system", system},
      {"user", user},
      {"schema", schema},
      {"schema_name", schema_name},
      {"recording_id", recording_id_ ? json(recording_id_->to_string()) : json(nullptr)},
  };
  auto resp = BRINDLE_TRY_CTX(
      http_->post_json(server_url_ + "/v1/llm", {{"Authorization", "Bearer " + token_}}, body),
      "server llm request");
  if (!resp.success()) {
    return fail(fmt::format("server llm {}: {}", http::status_with_reason(resp.status), resp.text()));
  }
  // Checked after the status, so a refused request reports the server's status and text first; a
  // body that carries an error is not parsed.
  if (resp.body_error) return fail(std::move(*resp.body_error).context("parse server llm response"));
  return context(parse_json(resp.body), "parse server llm response");
}

Status ServerLlmClient::health() { return check_server_health(http_, server_url_); }

}  // namespace brindle::ai
