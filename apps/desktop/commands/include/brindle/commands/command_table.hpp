#pragma once
// The page's 47 commands: how each is run, what it takes besides its JSON arguments, its
// arguments in reading order and the text put before a failed worker's description.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brindle/app/command_args.hpp"
#include "brindle/app/records.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

enum class CommandClass {
  sync,    // run to the end on the calling (main) thread
  task,    // a task of the runtime whose body runs on the blocking pool
  update,  // a task on a thread of its own
};

// What a command takes from the invocation rather than from its JSON arguments.
enum class CommandTakes {
  nothing,
  state,  // the managed AppState, used in the task itself
  app,    // the application handle, moved into the body
};

enum class ArgKind {
  i64,
  u32,
  u64,
  text,
  boolean,
  optional_text,
  text_list,
  optional_i64_list,
  profile_update,
  optional_capture_request,
  ai_settings,
  tg_notify_settings,
  norvane_bridge_settings,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

struct CommandRow {
  std::string_view name;
  CommandClass cls;
  CommandTakes takes;
  std::span<const ArgSpec> args;
  // Put before the runtime's description of a failed worker (empty for the update commands).
  std::string_view failure_prefix;
  // False for the one command that reads no argument at all (any payload is accepted).
  bool reads_arguments = true;
};

inline constexpr std::string_view kBlockingFailurePrefix = "blocking command failed: ";

// The 47 rows in their fixed order.
std::span<const CommandRow> command_rows();
// Exact, byte-for-byte match; null for any other name.
const CommandRow* find_command(std::string_view name);

// One argument value, as read by its kind.
using ArgValue = std::variant<std::int64_t, std::uint32_t, std::uint64_t, std::string, bool,
                              std::optional<std::string>, std::vector<std::string>,
                              std::optional<std::vector<std::int64_t>>, ProfileUpdate,
                              std::optional<CaptureRequest>, AiSettings, TgNotifySettings,
                              NorvaneBridgeSettings>;

// The arguments of a command in the row's order; the first failure is the whole reply text.
Result<std::vector<ArgValue>> read_command_args(const CommandRow& row, const CommandArgs& args);

// A call's argument text as the shell delivers it: an object, or a raw payload for anything else
// (a text that is no JSON, a value that is no object, a number beyond the double range).
CommandArgs parse_command_args(std::string_view text);

}  // namespace brindle::app
