/*
 * Holds the fixed table that says how each command is run and turns a call's JSON text into typed
 * values. The path is parse_command_args for the raw text, find_command for the row, then
 * read_command_args, which walks the row's argument list and picks a reader by kind. The position
 * of an argument in its list is the index under which the command's body later asks for it, so the
 * lists here and the bodies must change together. The table is constant, so pointers to its rows
 * can be kept and shared between threads.
 */
#include "brindle/commands/command_table.hpp"

#include <algorithm>
#include <array>

namespace brindle::app {
namespace {

using K = ArgKind;
using C = CommandClass;
using T = CommandTakes;

// The key is the JSON name sent by the page and the kind fixes the C++ type stored. A body must
// ask for exactly that type: arg<V> uses std::get, which throws on any other alternative.
constexpr ArgSpec kServerUrl[] = {{"serverUrl", K::text}};
constexpr ArgSpec kClaim[] = {{"serverUrl", K::text}, {"nonce", K::text}};
constexpr ArgSpec kProfile[] = {{"profile", K::profile_update}};
constexpr ArgSpec kCapture[] = {{"capture", K::optional_capture_request}};
constexpr ArgSpec kId[] = {{"id", K::i64}};
constexpr ArgSpec kDir[] = {{"dir", K::text}};
constexpr ArgSpec kThumbnail[] = {{"sourceId", K::text}, {"maxW", K::u32}};
constexpr ArgSpec kSourceId[] = {{"sourceId", K::text}};
constexpr ArgSpec kEnabled[] = {{"enabled", K::boolean}};
// A body reads `kind` as a std::string at index 0 and `sourceId` as a std::optional<std::string>
// at index 1; asking for a plain string at index 1 would throw.
constexpr ArgSpec kDefaultCapture[] = {{"kind", K::text}, {"sourceId", K::optional_text}};
constexpr ArgSpec kDeviceId[] = {{"deviceId", K::optional_text}};
constexpr ArgSpec kOn[] = {{"on", K::boolean}};
constexpr ArgSpec kAiSettings[] = {{"settings", K::ai_settings}};
constexpr ArgSpec kTgSettings[] = {{"settings", K::tg_notify_settings}};
constexpr ArgSpec kSendTg[] = {{"id", K::i64}, {"chatIds", K::text_list}};
constexpr ArgSpec kBridgeSettings[] = {{"settings", K::norvane_bridge_settings}};
constexpr ArgSpec kPush[] = {{"id", K::i64}, {"projectId", K::text}, {"commitmentIds", K::optional_i64_list}};
// The request id sits at index 3, and the dispatcher's zero check reads it by that number as a
// u64. Moving it means changing that check as well as the body.
constexpr ArgSpec kWaveform[] = {{"id", K::i64}, {"track", K::text}, {"bars", K::u32}, {"requestId", K::u64}};
constexpr ArgSpec kRequestId[] = {{"requestId", K::u64}};

constexpr std::string_view kBlocking = kBlockingFailurePrefix;

// The array size is part of the type: an extra row does not compile, while a missing one leaves a
// row with an empty name at the end. The fourth column points at the lists above, which live as
// long as the program. The prefix is used for failures of the task itself, not for errors a body
// returns: a cancelled get_analysis answers "blocking command failed: task cancelled", a cancelled
// auth_start "auth_start: task cancelled".
const std::array<CommandRow, 47> kRows = {{
    {"auth_start", C::task, T::nothing, kServerUrl, "auth_start: "},
    {"auth_claim", C::task, T::state, kClaim, "auth_claim: "},
    {"auth_logout", C::sync, T::state, {}, ""},
    {"get_account", C::sync, T::state, {}, ""},
    {"refresh_account", C::task, T::state, {}, "refresh_account: "},
    {"update_profile", C::task, T::state, kProfile, "update_profile: "},
    {"app_version", C::sync, T::nothing, {}, ""},
    {"start_recording", C::task, T::app, kCapture, kBlocking},
    {"stop_recording", C::task, T::app, {}, kBlocking},
    {"recording_state", C::sync, T::state, {}, ""},
    {"list_recordings", C::task, T::app, {}, kBlocking},
    {"get_analysis", C::task, T::app, kId, kBlocking},
    {"process_recording", C::sync, T::state, kId, ""},
    {"build_deliverable", C::sync, T::state, kId, ""},
    {"reveal_recording", C::task, T::app, kId, kBlocking},
    {"reveal_deliverable", C::task, T::app, kId, kBlocking},
    {"get_recordings_dir", C::task, T::app, {}, kBlocking},
    {"set_recordings_dir", C::task, T::app, kDir, kBlocking},
    {"list_capture_sources", C::task, T::nothing, {}, kBlocking, false},
    {"capture_thumbnail", C::task, T::nothing, kThumbnail, kBlocking},
    {"start_preview", C::task, T::app, kSourceId, kBlocking},
    {"stop_preview", C::task, T::app, {}, kBlocking},
    {"set_recording_preview_enabled", C::task, T::app, kEnabled, kBlocking},
    {"get_default_capture", C::sync, T::state, {}, ""},
    {"set_default_capture", C::sync, T::state, kDefaultCapture, ""},
    {"list_audio_devices", C::task, T::app, {}, kBlocking},
    {"get_mic_device", C::sync, T::state, {}, ""},
    {"set_mic_device", C::sync, T::state, kDeviceId, ""},
    {"start_mic_level", C::task, T::app, {}, kBlocking},
    {"stop_mic_level", C::task, T::app, {}, kBlocking},
    {"get_lesson_mode", C::sync, T::state, {}, ""},
    {"set_lesson_mode", C::sync, T::state, kOn, ""},
    {"get_lesson_stats", C::sync, T::state, {}, ""},
    {"get_ai_settings", C::sync, T::state, {}, ""},
    {"set_ai_settings", C::sync, T::state, kAiSettings, ""},
    {"verify_ai_keys", C::task, T::state, {}, "проверка ключей не завершилась: "},
    {"get_tg_notify_settings", C::sync, T::state, {}, ""},
    {"set_tg_notify_settings", C::sync, T::state, kTgSettings, ""},
    {"send_recording_to_tg", C::task, T::app, kSendTg, kBlocking},
    {"get_norvane_bridge_settings", C::sync, T::state, {}, ""},
    {"set_norvane_bridge_settings", C::sync, T::state, kBridgeSettings, ""},
    {"list_norvane_projects", C::task, T::app, {}, kBlocking},
    {"push_recording_to_norvane", C::task, T::app, kPush, kBlocking},
    {"get_recording_waveform", C::task, T::app, kWaveform, kBlocking},
    {"cancel_recording_waveform", C::sync, T::state, kRequestId, ""},
    {"check_for_update", C::update, T::nothing, {}, ""},
    {"install_update", C::update, T::nothing, {}, ""},
}};

// Turns a typed reader's result into the common variant. The error passes through unchanged, so
// the reader's own wording reaches the page.
template <class V>
Result<ArgValue> wrap(Result<V> value) {
  if (!value) return std::unexpected(std::move(value).error());
  return ArgValue(std::move(*value));
}

// The command name goes to each reader along with the key. A new ArgKind needs a case here and its
// value type in ArgValue; for example `bars` of kind u32 ends up as the std::uint32_t alternative.
Result<ArgValue> read_one(std::string_view command, const ArgSpec& spec, const CommandArgs& args) {
  switch (spec.kind) {
    case K::i64: return wrap(read_i64_arg(command, spec.key, args));
    case K::u32: return wrap(read_u32_arg(command, spec.key, args));
    case K::u64: return wrap(read_u64_arg(command, spec.key, args));
    case K::text: return wrap(read_string_arg(command, spec.key, args));
    case K::boolean: return wrap(read_bool_arg(command, spec.key, args));
    case K::optional_text: return wrap(read_optional_string_arg(command, spec.key, args));
    case K::text_list: return wrap(read_string_list_arg(command, spec.key, args));
    case K::optional_i64_list: return wrap(read_optional_i64_list_arg(command, spec.key, args));
    case K::profile_update: return wrap(read_record_arg<ProfileUpdate>(command, spec.key, args));
    case K::optional_capture_request:
      return wrap(read_optional_record_arg<CaptureRequest>(command, spec.key, args));
    case K::ai_settings: return wrap(read_record_arg<AiSettings>(command, spec.key, args));
    case K::tg_notify_settings: return wrap(read_record_arg<TgNotifySettings>(command, spec.key, args));
    case K::norvane_bridge_settings: return wrap(read_record_arg<NorvaneBridgeSettings>(command, spec.key, args));
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return fail("unknown argument kind");
}

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

// Scans from the start and returns the address of the row inside the table, so the pointer stays
// valid after the call and task frames can hold it across threads.
const CommandRow* find_command(std::string_view name) {
  auto it = std::find_if(kRows.begin(), kRows.end(), [&](const CommandRow& row) { return row.name == name; });
  return it == kRows.end() ? nullptr : &*it;
}

// Values come out in the row's order, one for each listed argument. Reading stops at the first
// failure and the values read so far are dropped, so with two bad arguments the page hears only
// about the earlier one.
Result<std::vector<ArgValue>> read_command_args(const CommandRow& row, const CommandArgs& args) {
  std::vector<ArgValue> values;
  if (!row.reads_arguments) return values;
  values.reserve(row.args.size());
  for (const ArgSpec& spec : row.args) {
    auto value = read_one(row.name, spec, args);
    if (!value) return std::unexpected(std::move(value).error());
    values.push_back(std::move(*value));
  }
  return values;
}

CommandArgs parse_command_args(std::string_view text) {
  // With exceptions off, a failed parse gives a discarded value, which is not an object and so
  // takes the raw path below. `{"id":5}` stays an object; `[5]`, `{"id":` and an empty text become
  // a RawPayload.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_object()) return value;
  // Keeps the original text rather than the parsed value, since after a failed parse there is
  // nothing else to keep.
  return RawPayload{std::string(text)};
}

}  // namespace brindle::app
