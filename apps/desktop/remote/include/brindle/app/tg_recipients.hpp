#pragma once
// The Telegram recipient tokens the library view passes ("chatIds") and the two request bodies
// built from them: the relay's CallShareRequest and the Bot API's TgSendMessage.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/app/json_writer.hpp"

namespace brindle::app {

// "me", "self" or "себе" after lower-casing the ASCII letters only ("СЕБЕ" is no self word).
bool is_self_word(std::string_view token);
// A signed 64-bit decimal: an optional "+" or "-", then digits only, within range.
std::optional<std::int64_t> parse_chat_id(std::string_view token);
// True unless the token is a self word or begins with "@" (the empty token gives true).
bool is_chat_id_recipient(std::string_view token);

// Every token trimmed, the empty ones dropped, duplicates dropped (first occurrence kept).
std::vector<std::string> normalize_recipients(std::vector<std::string> tokens);

struct CallShareRequest {
  std::string text;
  bool to_self = false;
  std::vector<std::string> to_usernames;
  std::vector<std::int64_t> to_chat_ids;
  bool operator==(const CallShareRequest&) const = default;
};

// Each token by the first rule that fits: a self word sets to_self; "@name" adds "name" (a lone
// "@" adds nothing); a chat id adds its value; anything else is a user name as typed. With no
// name and no chat id the message goes to one's own chat.
CallShareRequest classify_for_relay(std::string text, const std::vector<std::string>& recipients);

// Where the relay sends the recording's file: the chat ids alone (the file relay knows no user
// names), and one's own chat when a self word is among the tokens or no token is a chat id.
struct FileTargets {
  bool to_self = false;
  std::vector<std::int64_t> chat_ids;
  bool operator==(const FileTargets&) const = default;
};
FileTargets file_targets(const std::vector<std::string>& recipients);

struct TgSendMessage {
  std::string chat_id;  // sent as a JSON string, also when numeric
  std::string text;
  bool disable_web_page_preview = true;
};

// {"text":…,"to_self":…,"to_usernames":[…],"to_chat_ids":[…]} (ids as integers).
void write_json(JsonWriter& w, const CallShareRequest& v);
// {"chat_id":"…","text":…,"disable_web_page_preview":true}.
void write_json(JsonWriter& w, const TgSendMessage& v);

}  // namespace brindle::app
