#pragma once
// The test of the user's own Deepgram and OpenAI-compatible keys against their services.
#include <chrono>
#include <string>

#include "brindle/ai/deepgram.hpp"
#include "brindle/ai/openai.hpp"
#include "brindle/app/records.hpp"

namespace brindle::app {

inline constexpr std::string_view kKeyOk = "ок";
inline constexpr std::string_view kKeyMissing = "ключ не задан";

// Where the key tests go and how long each may take; tests point them at local servers.
struct KeyCheckEndpoints {
  std::string deepgram_base_url{ai::DeepgramClient::kBaseUrl};
  std::chrono::milliseconds deepgram_timeout{ai::DeepgramClient::kVerifyTimeout};
  std::chrono::milliseconds openai_timeout{ai::OpenAiClient::kVerifyTimeout};
};

// Deepgram first, then the OpenAI-compatible service, each only when its key is not empty (a key
// of blanks is tested as it is). Mode, models and the account server play no part. Never fails:
// each failure is its test's message.
AiKeyCheck check_ai_keys(const AiSettings& settings, const KeyCheckEndpoints& endpoints = {});

}  // namespace brindle::app
