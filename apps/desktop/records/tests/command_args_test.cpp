/*
 * Checks how command arguments are decoded into records and plain values, and the exact text of
 * each refusal. A table names a reader, a command, a key and the arguments as text; the loop looks
 * the reader up in a map, builds the arguments and compares one string. Successes and failures
 * share that string form, because a decoded value is written back as JSON and an error as its
 * message chain. A second test calls the decoders directly, without a command or key around them.
 */
#include "brindle/app/command_args.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "brindle/app/records_json.hpp"

namespace brindle::app {

// The record's fields in order, to compare decoded profiles as text.
void write_json(JsonWriter& w, const ProfileUpdate& v) {
  w.begin_object();
  // The comma operator runs the key before its value, which keeps the two paired. The order of
  // these lines is the member order that the ProfileUpdate rows expect, so moving one changes
  // their expected texts.
  w.key("display_name"), write_json(w, v.display_name);
  w.key("bio"), write_json(w, v.bio);
  w.key("accent"), write_json(w, v.accent);
  w.key("avatar_b64"), write_json(w, v.avatar_b64);
  w.key("clear_avatar"), write_json(w, v.clear_avatar);
  w.end_object();
}

namespace {

using nlohmann::json;

// Folds both results into one string, so a table row needs just one expected column. A decoded
// value becomes JSON and a refusal becomes its full error chain; the two are told apart by the
// text alone, such as `5` against `invalid args ...`. An absent optional counts as a success and
// reads `null`.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? to_json(*r) : r.error().format_chain();
}

using Reader = std::function<std::string(std::string_view command, std::string_view key, const CommandArgs&)>;

// Fixes the record type at compile time and hides it behind the common Reader signature, so that
// readers for different records can sit in one map. The lambda captures nothing, so it can outlive
// this call.
template <class R>
Reader record() {
  return [](std::string_view c, std::string_view k, const CommandArgs& a) {
    return outcome(read_record_arg<R>(c, k, a));
  };
}

const std::map<std::string, Reader>& readers() {
  // Built on the first call and shared afterwards. A trailing `?` in a name marks a reader that
  // takes a missing key or a null as an absent value; the names without it refuse both. A new
  // reader needs an entry here before a row can use it.
  static const std::map<std::string, Reader> m = {
      {"AiSettings", record<AiSettings>()},
      {"TgNotifySettings", record<TgNotifySettings>()},
      {"NorvaneBridgeSettings", record<NorvaneBridgeSettings>()},
      {"ProfileUpdate", record<ProfileUpdate>()},
      {"CaptureRequest?",
       [](std::string_view c, std::string_view k, const CommandArgs& a) {
         return outcome(read_optional_record_arg<CaptureRequest>(c, k, a));
       }},
      {"i64", [](auto c, auto k, const auto& a) { return outcome(read_i64_arg(c, k, a)); }},
      {"u32", [](auto c, auto k, const auto& a) { return outcome(read_u32_arg(c, k, a)); }},
      {"u64", [](auto c, auto k, const auto& a) { return outcome(read_u64_arg(c, k, a)); }},
      {"string", [](auto c, auto k, const auto& a) { return outcome(read_string_arg(c, k, a)); }},
      {"string?", [](auto c, auto k, const auto& a) { return outcome(read_optional_string_arg(c, k, a)); }},
      {"bool", [](auto c, auto k, const auto& a) { return outcome(read_bool_arg(c, k, a)); }},
      {"strings", [](auto c, auto k, const auto& a) { return outcome(read_string_list_arg(c, k, a)); }},
      {"i64s?", [](auto c, auto k, const auto& a) { return outcome(read_optional_i64_list_arg(c, k, a)); }},
  };
  return m;
}

// The members of an AiSettings object without the braces and without `mode`. Rows splice it into
// their own text: closed as it stands, it gives the missing field `mode` error, and with
// `,"mode":"cloud"` added it gives a complete object.
const std::string kAi =
    R"("deepgram_key":"d","openai_key":"o","openai_base_url":"u","openai_proxy":"p","model_fast":"f",)"
    R"("model_strong":"s","server_url":"su","server_token":"st")";
// What a complete AiSettings looks like when written back. Here `mode` stands between
// `model_strong` and `server_url`, although the rows pass it last, so a match shows that output
// follows the record's order and not the input's.
const std::string kAiWritten =
    R"({"deepgram_key":"d","openai_key":"o","openai_base_url":"u","openai_proxy":"p","model_fast":"f",)"
    R"("model_strong":"s","mode":"cloud","server_url":"su","server_token":"st"})";

TEST(CommandArgs, CasesTable) {
  // Rows are filled by position, so the order of these members must match the order in the table
  // below.
  struct Case {
    std::string reader, command, key;
    std::string args;  // the call's arguments as JSON text; "RAW" for a bytes payload
    // The whole outcome text, compared exactly. For failures this includes the prefix with the key
    // and the command, so a change to the wording of the error chain touches many rows at once.
    std::string expected;
  };
  // Records may come as objects or as arrays in field order. Unknown members are ignored, but
  // surplus array elements are refused: three for the two-field bridge settings give `invalid
  // length 3`. A short array passes if just the trailing default is left out, so four of the five
  // profile elements give `clear_avatar` false, while three are refused. A default covers a
  // missing field, not a null: `"clear_avatar":null` is a type error. With a repeated key the last
  // one wins, and a wrong type is reported ahead of a missing field.
  const std::vector<Case> cases = {
      {"AiSettings", "set_ai_settings", "settings", R"({"settings":{}})",
       "invalid args `settings` for command `set_ai_settings`: missing field `deepgram_key`"},
      {"AiSettings", "set_ai_settings", "settings", R"({"settings":{)" + kAi + "}}",
       "invalid args `settings` for command `set_ai_settings`: missing field `mode`"},
      {"AiSettings", "set_ai_settings", "settings", R"({})",
       "invalid args `settings` for command `set_ai_settings`: command set_ai_settings missing required key settings"},
      {"AiSettings", "set_ai_settings", "settings", R"({"settings":null})",
       "invalid args `settings` for command `set_ai_settings`: invalid type: null, expected struct AiSettings"},
      {"AiSettings", "set_ai_settings", "settings",
       R"({"settings":{)" + kAi + R"(,"mode":"cloud","extra":1,"more":{"a":[1]}}})", kAiWritten},
      {"AiSettings", "set_ai_settings", "settings", R"({"settings":{"mode":1,"openai_key":true}})",
       "invalid args `settings` for command `set_ai_settings`: invalid type: integer `1`, expected a string"},
      {"AiSettings", "set_ai_settings", "settings",
       R"({"settings":{"mode":"x","settings":1},"settings":{)" + kAi + R"(,"mode":"cloud"}})", kAiWritten},
      {"AiSettings", "set_ai_settings", "settings",
       R"({"settings":["d","o","u","p","f","s","cloud","su","st"]})", kAiWritten},
      {"AiSettings", "set_ai_settings", "settings", R"({"settings":["d"]})",
       "invalid args `settings` for command `set_ai_settings`: invalid length 1, expected struct AiSettings with 9 elements"},
      {"NorvaneBridgeSettings", "set_norvane_bridge_settings", "settings", R"({"settings":"u\"\n\u00a0é"})",
       "invalid args `settings` for command `set_norvane_bridge_settings`: invalid type: string "
       "\"u\\\"\\n\\u{a0}é\", expected struct NorvaneBridgeSettings"},
      {"NorvaneBridgeSettings", "set_norvane_bridge_settings", "settings", R"({"settings":{"url":"u","token":"t"}})",
       R"({"url":"u","token":"t"})"},
      {"NorvaneBridgeSettings", "set_norvane_bridge_settings", "settings", R"({"settings":["u","t",1]})",
       "invalid args `settings` for command `set_norvane_bridge_settings`: invalid length 3, expected fewer elements in array"},
      // Telegram settings and contacts
      {"TgNotifySettings", "set_tg_notify_settings", "settings", R"({"settings":{"bot_token":"b","contacts":[]}})",
       R"({"bot_token":"b","contacts":[],"auto_send_self":true})"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings", R"({"settings":{"bot_token":"b"}})",
       "invalid args `settings` for command `set_tg_notify_settings`: missing field `contacts`"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings", R"({"settings":{"bot_token":"b","contacts":null}})",
       "invalid args `settings` for command `set_tg_notify_settings`: invalid type: null, expected a sequence"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings",
       R"({"settings":{"bot_token":"b","contacts":[{"id":"1","name":"A","chat_id":"-1"},{"id":"2","name":"B","chat_id":5}]}})",
       "invalid args `settings` for command `set_tg_notify_settings`: invalid type: integer `5`, expected a string"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings",
       R"({"settings":{"bot_token":"b","contacts":["x"]}})",
       "invalid args `settings` for command `set_tg_notify_settings`: invalid type: string \"x\", expected struct TgContact"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings",
       R"({"settings":["b",[["1","A","@a"]],false]})",
       R"({"bot_token":"b","contacts":[{"id":"1","name":"A","chat_id":"@a"}],"auto_send_self":false})"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings", R"({"settings":["b",[]]})",
       R"({"bot_token":"b","contacts":[],"auto_send_self":true})"},
      {"TgNotifySettings", "set_tg_notify_settings", "settings",
       R"({"settings":{"bot_token":"b","contacts":[],"auto_send_self":null}})",
       "invalid args `settings` for command `set_tg_notify_settings`: invalid type: null, expected a boolean"},
      // Profile
      {"ProfileUpdate", "update_profile", "profile", R"({"profile":{}})",
       R"({"display_name":null,"bio":null,"accent":null,"avatar_b64":null,"clear_avatar":false})"},
      {"ProfileUpdate", "update_profile", "profile", R"({"profile":{"bio":null,"display_name":"Я"}})",
       R"({"display_name":"Я","bio":null,"accent":null,"avatar_b64":null,"clear_avatar":false})"},
      {"ProfileUpdate", "update_profile", "profile", R"({"profile":{"clear_avatar":null}})",
       "invalid args `profile` for command `update_profile`: invalid type: null, expected a boolean"},
      {"ProfileUpdate", "update_profile", "profile", R"({"profile":[null,null,null,null]})",
       R"({"display_name":null,"bio":null,"accent":null,"avatar_b64":null,"clear_avatar":false})"},
      {"ProfileUpdate", "update_profile", "profile", R"({"profile":[null,null,null]})",
       "invalid args `profile` for command `update_profile`: invalid length 3, expected struct ProfileUpdate with 5 elements"},
      {"ProfileUpdate", "update_profile", "profile", "RAW",
       "invalid args `profile` for command `update_profile`: command update_profile expected a value for key "
       "profile but the IPC call used a bytes payload"},
      // Capture request
      {"CaptureRequest?", "start_recording", "capture", R"({})", "null"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":null})", "null"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":{"kind":"screen"}})",
       R"({"kind":"screen","source_id":null,"title":null})"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":{"kind":"anything"}})",
       R"({"kind":"anything","source_id":null,"title":null})"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":["screen","0x1f"]})",
       R"({"kind":"screen","source_id":"0x1f","title":null})"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":["screen"]})",
       "invalid args `capture` for command `start_recording`: invalid length 1, expected struct CaptureRequest with 3 elements"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":["screen",null,null,5]})",
       "invalid args `capture` for command `start_recording`: invalid length 4, expected fewer elements in array"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":{"source_id":"0x1"}})",
       "invalid args `capture` for command `start_recording`: missing field `kind`"},
      {"CaptureRequest?", "start_recording", "capture", R"({"capture":true})",
       "invalid args `capture` for command `start_recording`: invalid type: boolean `true`, expected struct CaptureRequest"},
      {"CaptureRequest?", "start_recording", "capture", "RAW",
       "invalid args `capture` for command `start_recording`: command start_recording expected a value for key "
       "capture but the IPC call used a bytes payload"},
      // Plain kinds
      {"i64", "get_analysis", "id", R"({"id":5})", "5"},
      {"i64", "get_analysis", "id", R"({"id":-9223372036854775808})", "-9223372036854775808"},
      {"i64", "get_analysis", "id", R"({"id":-0})", "0"},
      {"i64", "get_analysis", "id", R"({"id":5.0})",
       "invalid args `id` for command `get_analysis`: invalid type: floating point `5.0`, expected i64"},
      {"i64", "get_analysis", "id", R"({"id":"5"})",
       "invalid args `id` for command `get_analysis`: invalid type: string \"5\", expected i64"},
      {"i64", "get_analysis", "id", R"({"id":null})",
       "invalid args `id` for command `get_analysis`: invalid type: null, expected i64"},
      {"i64", "get_analysis", "id", R"({"id":9223372036854775808})",
       "invalid args `id` for command `get_analysis`: invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "get_analysis", "id", R"({})",
       "invalid args `id` for command `get_analysis`: command get_analysis missing required key id"},
      {"u64", "get_recording_waveform", "requestId", R"({"requestId":-1})",
       "invalid args `requestId` for command `get_recording_waveform`: invalid value: integer `-1`, expected u64"},
      {"u64", "get_recording_waveform", "requestId", R"({"requestId":18446744073709551615})", "18446744073709551615"},
      {"u32", "capture_thumbnail", "maxW", R"({"maxW":4294967296})",
       "invalid args `maxW` for command `capture_thumbnail`: invalid value: integer `4294967296`, expected u32"},
      {"u32", "capture_thumbnail", "maxW", R"({"maxW":4294967295})", "4294967295"},
      {"u32", "capture_thumbnail", "maxW", R"({"maxW":[1]})",
       "invalid args `maxW` for command `capture_thumbnail`: invalid type: sequence, expected u32"},
      {"string", "set_recordings_dir", "dir", R"({"dir":true})",
       "invalid args `dir` for command `set_recordings_dir`: invalid type: boolean `true`, expected a string"},
      {"string", "set_recordings_dir", "dir", R"({"dir":""})", R"("")"},
      {"string?", "set_mic_device", "deviceId", R"({"deviceId":null})", "null"},
      {"string?", "set_mic_device", "deviceId", R"({})", "null"},
      {"string?", "set_mic_device", "deviceId", R"({"deviceId":{}})",
       "invalid args `deviceId` for command `set_mic_device`: invalid type: map, expected a string"},
      {"bool", "set_lesson_mode", "on", R"({"on":1})",
       "invalid args `on` for command `set_lesson_mode`: invalid type: integer `1`, expected a boolean"},
      {"bool", "set_lesson_mode", "on", R"({"on":false})", "false"},
      {"strings", "send_recording_to_tg", "chatIds", R"({"chatIds":["1","@a"]})", R"(["1","@a"])"},
      {"strings", "send_recording_to_tg", "chatIds", R"({"chatIds":["1",5]})",
       "invalid args `chatIds` for command `send_recording_to_tg`: invalid type: integer `5`, expected a string"},
      {"strings", "send_recording_to_tg", "chatIds", R"({"chatIds":null})",
       "invalid args `chatIds` for command `send_recording_to_tg`: invalid type: null, expected a sequence"},
      {"i64s?", "push_recording_to_norvane", "commitmentIds", R"({"commitmentIds":null})", "null"},
      {"i64s?", "push_recording_to_norvane", "commitmentIds", R"({"commitmentIds":[3,1]})", "[3,1]"},
      {"i64s?", "push_recording_to_norvane", "commitmentIds", R"({"commitmentIds":[1,1.5]})",
       "invalid args `commitmentIds` for command `push_recording_to_norvane`: invalid type: floating point `1.5`, expected i64"},
      {"i64", "get_analysis", "id", "RAW",
       "invalid args `id` for command `get_analysis`: command get_analysis expected a value for key id but the "
       "IPC call used a bytes payload"},
  };
  // In the integer rows, a number of the wrong kind is an invalid type, while an integer outside
  // the range is an invalid value. So 5.0 is refused for i64 as a floating point although it is
  // whole, 4294967295 passes for u32, and 4294967296 is reported as an invalid value.
  for (const auto& c : cases) {
    auto it = readers().find(c.reader);
    // Stops the test on a misspelt reader name, because the call below would otherwise go through
    // the end iterator.
    ASSERT_NE(it, readers().end()) << c.reader;
    // `RAW` is not valid JSON, so the marker cannot clash with a real argument text. Such rows
    // check that a bytes payload is refused before any key is looked up, even by the optional
    // reader, which would accept a missing key. In the other rows the text must parse, since a
    // malformed one throws here and fails the test instead of yielding an outcome.
    CommandArgs args = c.args == "RAW" ? CommandArgs(RawPayload{"\x01\x02"}) : CommandArgs(json::parse(c.args));
    // A mismatch does not end the loop, so one run shows all the differing rows; the command and
    // arguments identify the row in the log.
    EXPECT_EQ(it->second(c.command, c.key, args), c.expected) << c.command << " " << c.args;
  }
}

// Calls the decoders on bare JSON values. The expected errors therefore hold just the inner
// message, without the `invalid args` prefix that the argument readers put in front.
TEST(CommandArgs, DecodeRecordAndContactList) {
  // The first contact is an object and the second an array, so the two forms may be mixed within
  // one list.
  auto contacts = decode_contact_list(json::parse(R"([{"id":"1","name":"A","chat_id":"x"},["2","B","y"]])"));
  // Must come before the dereference below, as a failed result holds no list to compare.
  ASSERT_TRUE(contacts);
  // The parentheses around the expected vector keep the macro from splitting its braces at the
  // commas.
  EXPECT_EQ(*contacts, (std::vector<TgContact>{{"1", "A", "x"}, {"2", "B", "y"}}));
  // Two elements for a record of three, none of which has a default to fall back on. One bad
  // contact fails the whole list, and the message does not say which position it had.
  auto bad = decode_contact_list(json::parse(R"([["2","B"]])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().format_chain(), "invalid length 2, expected struct TgContact with 3 elements");
  // Fills all three fields by position, including the two that may be absent, and carries Cyrillic
  // text through unchanged.
  auto capture = decode_record<CaptureRequest>(json::parse(R"(["window","0x2","Звонок"])"));
  ASSERT_TRUE(capture);
  EXPECT_EQ(*capture, (CaptureRequest{"window", "0x2", "Звонок"}));
  // A scalar is neither of the two accepted forms, so the error names the struct that was expected
  // along with the number found.
  auto contact = decode_record<TgContact>(json::parse("7"));
  ASSERT_FALSE(contact);
  EXPECT_EQ(contact.error().format_chain(), "invalid type: integer `7`, expected struct TgContact");
}

}  // namespace
}  // namespace brindle::app
