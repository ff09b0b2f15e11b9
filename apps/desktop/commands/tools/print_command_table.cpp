// Prints the command table's arguments as JSON for the page's stand-in shell:
// {"commands":[{"name":..,"args":[{"key":..,"kind":..}] or null}],"records":{Name:[fields]}}.
// Kinds: "i64", "u32", "u64", "string", "bool", {"optional":K}, {"list":K}, {"record":Name}.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "brindle/commands/command_table.hpp"

namespace {

using nlohmann::ordered_json;
using brindle::app::ArgKind;

// Turns the program's command rows into JSON and writes it to standard output in one piece. Small
// helpers build the nested kind values, kind_json maps each argument kind onto them, and main
// pairs every command with its argument list. Record kinds carry only a name; the fields behind
// that name come from a separate hand-written table, so a record's fields have to be kept in step
// there.
ordered_json optional(ordered_json k) { return ordered_json{{"optional", std::move(k)}}; }
ordered_json list(ordered_json k) { return ordered_json{{"list", std::move(k)}}; }
ordered_json record(const char* name) { return ordered_json{{"record", name}}; }

ordered_json kind_json(ArgKind kind) {
  switch (kind) {
    case ArgKind::i64: return "i64";
    case ArgKind::u32: return "u32";
    case ArgKind::u64: return "u64";
    case ArgKind::text: return "string";
    case ArgKind::boolean: return "bool";
    case ArgKind::optional_text: return optional("string");
    case ArgKind::text_list: return list("string");
    // Wrappers nest from the outside in: this gives {"optional":{"list":"i64"}}.
    case ArgKind::optional_i64_list: return optional(list("i64"));
    case ArgKind::profile_update: return record("ProfileUpdate");
    case ArgKind::optional_capture_request: return optional(record("CaptureRequest"));
    case ArgKind::ai_settings: return record("AiSettings");
    case ArgKind::tg_notify_settings: return record("TgNotifySettings");
    case ArgKind::norvane_bridge_settings: return record("NorvaneBridgeSettings");
  }
  // Reached only by a value outside the cases above, whose kind is then printed as null.
  return nullptr;
}

ordered_json field(const char* key, ordered_json kind) { return ordered_json{{"key", key}, {"kind", std::move(kind)}}; }

// The records read as arguments, fields in their reading order.
ordered_json records() {
  ordered_json r = ordered_json::object();
  // The braces hold objects, not key and value pairs, so the JSON library builds an array and the
  // fields keep their order.
  r["CaptureRequest"] = {field("kind", "string"), field("source_id", optional("string")),
                         field("title", optional("string"))};
  r["ProfileUpdate"] = {field("display_name", optional("string")), field("bio", optional("string")),
                        field("accent", optional("string")), field("avatar_b64", optional("string")),
                        field("clear_avatar", "bool")};
  ordered_json ai = ordered_json::array();
  for (const char* key : {"deepgram_key", "openai_key", "openai_base_url", "openai_proxy", "model_fast",
                          "model_strong", "mode", "server_url", "server_token"})
    ai.push_back(field(key, "string"));
  r["AiSettings"] = ai;
  // The contacts kind is {"list":{"record":"TgContact"}}, which is why TgContact needs its own
  // entry although no command argument names it directly.
  r["TgNotifySettings"] = {field("bot_token", "string"), field("contacts", list(record("TgContact"))),
                           field("auto_send_self", "bool")};
  r["TgContact"] = {field("id", "string"), field("name", "string"), field("chat_id", "string")};
  r["NorvaneBridgeSettings"] = {field("url", "string"), field("token", "string")};
  return r;
}

}  // namespace

int main() {
  ordered_json commands = ordered_json::array();
  for (const auto& row : brindle::app::command_rows()) {
    // Stays null for a command that reads no arguments; one that reads them but lists none gets an
    // empty array instead.
    ordered_json args = nullptr;
    if (row.reads_arguments) {
      args = ordered_json::array();
      // The temporary string supplies the terminating zero that field needs and lives until the
      // call ends, by which time the JSON value holds its own copy.
      for (const auto& spec : row.args) args.push_back(field(std::string(spec.key).c_str(), kind_json(spec.kind)));
    }
    commands.push_back(ordered_json{{"name", row.name}, {"args", std::move(args)}});
  }
  ordered_json out{{"commands", std::move(commands)}, {"records", records()}};
  std::string text = out.dump(2) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
