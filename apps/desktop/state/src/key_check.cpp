/*
 * Checks the two service keys one after the other, each with its own result, so a failure of the
 * first does not skip the second.
 */
#include "brindle/app/key_check.hpp"

#include <optional>
#include <utility>

namespace brindle::app {

namespace {

// On failure `msg` gets the whole error chain, on success the fixed kKeyOk text.
void record(const Status& verified, bool& ok, std::string& msg) {
  ok = verified.has_value();
  msg = ok ? std::string(kKeyOk) : verified.error().format_chain();
}

}  // namespace

AiKeyCheck check_ai_keys(const AiSettings& settings, const KeyCheckEndpoints& endpoints) {
  AiKeyCheck check;
  // An empty key is reported as missing without any request being made.
  if (settings.deepgram_key.empty()) {
    check.deepgram_msg = kKeyMissing;
  } else {
    ai::DeepgramClient client(settings.deepgram_key, endpoints.deepgram_base_url, endpoints.deepgram_timeout);
    record(client.verify(), check.deepgram_ok, check.deepgram_msg);
  }
  if (settings.openai_key.empty()) {
    check.openai_msg = kKeyMissing;
  } else {
    // An empty proxy setting becomes nullopt, so the client sees "no proxy" rather than an empty
    // address.
    std::optional<std::string> proxy;
    if (!settings.openai_proxy.empty()) proxy = settings.openai_proxy;
    ai::OpenAiClient client(settings.openai_key, settings.openai_base_url, std::move(proxy),
                            endpoints.openai_timeout);
    record(client.verify(), check.openai_ok, check.openai_msg);
  }
  return check;
}

}  // namespace brindle::app
