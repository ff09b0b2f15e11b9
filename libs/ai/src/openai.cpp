/*
 * Asks a chat-completions API for an answer that follows a schema and returns that answer as
 * parsed JSON. The transport is chosen once, at construction, and a failure to build it waits in
 * the client until a request is made. A completion is parsed twice: first the HTTP body, then the
 * message string inside it, which is itself JSON text. Each stage has its own error text, so the
 * log shows where a request stopped.
 */
#include "brindle/ai/openai.hpp"

#include <fmt/format.h>

#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "reply_json.hpp"

namespace brindle::ai {

namespace {
constexpr std::size_t kErrorBodyChars = 500;
}

Result<http::Client> openai_transport(const std::optional<std::string>& proxy,
                                      std::chrono::milliseconds timeout) {
  if (proxy) {
    auto explicit_client = http::Client::build({timeout, http::ProxyMode::Explicit, *proxy, OpenAiClient::kMaxReplyBytes});
    if (explicit_client) return explicit_client;
    // The masked form is logged because a proxy URL can carry a user name and password.
    log_brindle(fmt::format("invalid openai proxy url {}, ignoring: {}", http::mask_proxy_url(*proxy),
                            explicit_client.error().format_chain()));
  }
  return http::Client::build({timeout, http::ProxyMode::Environment, {}, OpenAiClient::kMaxReplyBytes});
}

OpenAiClient::OpenAiClient(std::string api_key, std::string base_url, std::optional<std::string> proxy)
    : OpenAiClient(std::move(api_key), std::move(base_url), std::move(proxy), kTimeout) {}

OpenAiClient OpenAiClient::new_for_verify(std::string api_key, std::string base_url,
                                          std::optional<std::string> proxy) {
  return OpenAiClient(std::move(api_key), std::move(base_url), std::move(proxy), kVerifyTimeout);
}

// The proxy is used only while the transport is built and is not kept, so another proxy needs a
// new client.
OpenAiClient::OpenAiClient(std::string api_key, std::string base_url, std::optional<std::string> proxy,
                           std::chrono::milliseconds timeout)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)), http_(openai_transport(proxy, timeout)) {}

Result<nlohmann::json> OpenAiClient::complete_json(std::string_view model, std::string_view system,
                                                   std::string_view user, const nlohmann::json& schema,
                                                   std::string_view schema_name) {
  using nlohmann::json;
  if (!http_) return fail(Error(http_.error()).context("openai complete_json request failed"));
  // With strict set, the schema goes along as the required answer format; the returned value is
  // still not checked against it here.
  json body = {
      {"model", model},
      {"messages", json::array({{{"role", "system"}, {"content", system}}, {{"role", "user"}, {"content", user}}})},
      {"response_format",
       {{"type", "json_schema"}, {"json_schema", {{"name", schema_name}, {"strict", true}, {"schema", schema}}}}},
  };
  auto resp = BRINDLE_TRY_CTX(
      http_->post_json(base_url_ + "/chat/completions", {{"Authorization", "Bearer " + api_key_}}, body),
      "openai complete_json request failed");
  // The error text takes only the beginning of the body, cut by utf8_prefix with a limit of 500,
  // so a long error page does not fill it.
  if (!resp.success()) {
    return fail(fmt::format("openai complete_json returned status {}: {}", http::status_with_reason(resp.status),
                            utf8_prefix(resp.text(), kErrorBodyChars)));
  }
  if (resp.body_error) {
    return fail(std::move(*resp.body_error).context("failed to parse openai chat completion response"));
  }
  auto answer = BRINDLE_TRY_CTX(parse_json(resp.body), "failed to parse openai chat completion response");
  const json* content = json_at(answer, "/choices/0/message/content");
  // A null content, an empty choices list or an answer of another shape all end here.
  if (content == nullptr || !content->is_string()) {
    return fail("openai response missing choices[0].message.content string");
  }
  // For a content string of "{\"a\":1}" the caller gets the object with a = 1, not the string.
  return context(parse_json(content->get_ref<const std::string&>()), "failed to parse model content as JSON");
}

Status OpenAiClient::verify() {
  if (!http_) return fail(Error(http_.error()).context("openai verify request failed"));
  auto resp = BRINDLE_TRY_CTX(http_->get(base_url_ + "/models", {{"Authorization", "Bearer " + api_key_}}),
                              "openai verify request failed");
  // Stricter than success(): another 2xx, such as 204, also fails the check.
  if (resp.status != 200) {
    return fail(fmt::format("openai auth check failed with status {}", http::status_with_reason(resp.status)));
  }
  return {};
}

}  // namespace brindle::ai
