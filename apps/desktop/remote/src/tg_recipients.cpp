/*
 * Sorts recipient tokens into self words, @names, chat ids and plain names, and shapes them for
 * the two delivery roads. normalize_recipients should run first, because the functions that
 * classify a token do not trim it. The JSON writers at the end produce the request bodies for the
 * relay and for the bot API.
 */
#include "brindle/app/tg_recipients.hpp"

#include <algorithm>
#include <charconv>

#include "brindle/text.hpp"

namespace brindle::app {

bool is_self_word(std::string_view token) {
  const std::string lower = ascii_lower(token);
  return lower == "me" || lower == "self" || lower == "себе";
}

// Takes digits with an optional sign: "-100123" gives -100123 and "+42" gives 42, while "+" and
// "4a" give nothing. A number outside the 64-bit range gives nothing too.
std::optional<std::int64_t> parse_chat_id(std::string_view token) {
  std::string_view digits = token;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars reads a leading "-" but not a "+".
  std::string_view number = token.front() == '+' ? digits : token;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// Wider than parse_chat_id: a plain word such as "sales" passes here, though classify_for_relay
// treats it as a username.
bool is_chat_id_recipient(std::string_view token) {
  if (is_self_word(token)) return false;
  return !token.starts_with('@');
}

std::vector<std::string> normalize_recipients(std::vector<std::string> tokens) {
  std::vector<std::string> out;
  for (const auto& token : tokens) {
    std::string_view trimmed = trim(token);
    if (trimmed.empty()) continue;
    // Duplicates are compared exactly after trimming and the first one keeps its place; "@sales"
    // and "sales" both stay.
    if (std::find(out.begin(), out.end(), trimmed) != out.end()) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

CallShareRequest classify_for_relay(std::string text, const std::vector<std::string>& recipients) {
  CallShareRequest request;
  request.text = std::move(text);
  for (const auto& token : recipients) {
    if (is_self_word(token)) {
      request.to_self = true;
    } else if (token.starts_with('@')) {
      // A lone "@" names nobody and is dropped.
      if (token.size() > 1) request.to_usernames.push_back(token.substr(1));
    } else if (auto id = parse_chat_id(token)) {
      request.to_chat_ids.push_back(*id);
    } else {
      // Also reached by digit strings too large for a 64-bit id.
      request.to_usernames.push_back(token);
    }
  }
  // The request must have a target, so an empty list or a lone "@" falls back to the user's own
  // chat.
  if (request.to_usernames.empty() && request.to_chat_ids.empty()) request.to_self = true;
  return request;
}

FileTargets file_targets(const std::vector<std::string>& recipients) {
  FileTargets targets;
  bool self_word = false;
  for (const auto& token : recipients) {
    if (is_self_word(token)) {
      self_word = true;
    } else if (!token.starts_with('@')) {
      if (auto id = parse_chat_id(token)) targets.chat_ids.push_back(*id);
    }
  }
  // Falls back to the user's own chat when no id was found: {"@sales"} gives self, {"42"} gives
  // only chat 42, and {"me", "42"} gives both.
  targets.to_self = self_word || targets.chat_ids.empty();
  return targets;
}

void write_json(JsonWriter& w, const CallShareRequest& v) {
  w.begin_object();
  w.key("text"), w.string(v.text);
  w.key("to_self"), w.boolean(v.to_self);
  w.key("to_usernames"), w.begin_array();
  for (const auto& name : v.to_usernames) w.string(name);
  w.end_array();
  w.key("to_chat_ids"), w.begin_array();
  for (std::int64_t id : v.to_chat_ids) w.integer(id);
  w.end_array();
  w.end_object();
}

void write_json(JsonWriter& w, const TgSendMessage& v) {
  w.begin_object();
  // Sent as a string even when it is all digits, just as the recipient was entered.
  w.key("chat_id"), w.string(v.chat_id);
  w.key("text"), w.string(v.text);
  w.key("disable_web_page_preview"), w.boolean(v.disable_web_page_preview);
  w.end_object();
}

}  // namespace brindle::app
