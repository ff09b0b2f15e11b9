#pragma once
// A recording's report delivered to the Telegram recipients chosen in the library view: through
// the account server's relay (text, then the recording's file) when signed in, else through the
// user's own bot, one Bot API request per chat id.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/app/app_state.hpp"
#include "brindle/app/records.hpp"
#include "brindle/app/remote_http.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

inline constexpr std::string_view kTelegramBotApi = "https://api.telegram.org";
inline constexpr std::string_view kRelaySessionExpired = "сессия истекла — войдите через Telegram";
inline constexpr std::size_t kRelayErrorChars = 280;
inline constexpr std::size_t kBotErrorBodyChars = 120;
inline constexpr std::string_view kNoRecipient = "выберите хотя бы одного получателя";
inline constexpr std::string_view kNoBotToken =
    "войдите через Telegram (аккаунт) или укажите токен бота в Настройках";
inline constexpr std::string_view kNoChatIdTarget = "для локального бота укажите числовой chat_id";
inline constexpr std::string_view kNoFileOnDisk = "файл записи не найден на диске";

struct DeliverySeams {
  std::string bot_api_base = std::string(kTelegramBotApi);  // no trailing slash
  std::chrono::milliseconds timeout = kRemoteTimeout;       // each request as a whole
};

// The body of "send_recording_to_tg": blocking, for a blocking worker. Sent and failed deliveries
// in the Resp; every failure that ends the send is one line of text. When anything was sent the
// recording is marked delivered. No returned or logged text holds the bot token.
Result<Resp> send_recording_report(AppState& state, std::int64_t id, std::vector<std::string> tokens,
                                   const DeliverySeams& seams = {});

// `text` with every occurrence of `secret`, also percent-encoded, replaced by "***"; a secret
// shorter than 8 bytes is no real token and is left alone (it would garble ordinary words).
std::string redact_secret(std::string text, std::string_view secret);

}  // namespace brindle::app
