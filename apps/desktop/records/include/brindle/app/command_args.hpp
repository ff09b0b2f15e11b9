#pragma once
// Readers of a command's arguments as the shell delivers them (a parsed JSON object, or a raw
// payload that is not JSON). Every failure is the whole reply text
// "invalid args `KEY` for command `COMMAND`: REASON"; the readers stop at the first failure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/app/records.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

// A call whose arguments came as bytes rather than JSON.
struct RawPayload {
  std::string bytes;
};
using CommandArgs = std::variant<nlohmann::json, RawPayload>;

// A record from one parsed value (object or array form), or the bare reason text.
// Defined for AiSettings, TgNotifySettings, TgContact, NorvaneBridgeSettings, ProfileUpdate,
// CaptureRequest, and the reply records (AccountSnapshot, AuthStart, ClaimReadyBody, Resp,
// NorvaneProject, Wrap, PushResp) under the same rules.
template <class R>
Result<R> decode_record(const nlohmann::json& value);
// The field "contacts": an array of TgContact in its order.
Result<std::vector<TgContact>> decode_contact_list(const nlohmann::json& value);

// A required record argument ("settings", "profile").
template <class R>
Result<R> read_record_arg(std::string_view command, std::string_view key, const CommandArgs& args);
// An optional record argument ("capture"): none when the key is absent or null.
template <class R>
Result<std::optional<R>> read_optional_record_arg(std::string_view command, std::string_view key,
                                                  const CommandArgs& args);

// Plain arguments.
Result<std::int64_t> read_i64_arg(std::string_view command, std::string_view key, const CommandArgs& args);
Result<std::uint32_t> read_u32_arg(std::string_view command, std::string_view key, const CommandArgs& args);
Result<std::uint64_t> read_u64_arg(std::string_view command, std::string_view key, const CommandArgs& args);
Result<std::string> read_string_arg(std::string_view command, std::string_view key, const CommandArgs& args);
Result<bool> read_bool_arg(std::string_view command, std::string_view key, const CommandArgs& args);
// A text, or none when the key is absent or null ("sourceId", "deviceId").
Result<std::optional<std::string>> read_optional_string_arg(std::string_view command, std::string_view key,
                                                            const CommandArgs& args);
Result<std::vector<std::string>> read_string_list_arg(std::string_view command, std::string_view key,
                                                      const CommandArgs& args);
// Absent or null gives none ("commitmentIds").
Result<std::optional<std::vector<std::int64_t>>> read_optional_i64_list_arg(std::string_view command,
                                                                            std::string_view key,
                                                                            const CommandArgs& args);

}  // namespace brindle::app
