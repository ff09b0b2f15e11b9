// The dispatcher over stub bodies: which names it handles, where each class of command runs,
// the order of the state lookup and the arguments, and the argument errors.
#include <gtest/gtest.h>

#include <set>

#include "brindle/app/records_json.hpp"
#include "command_fixture.hpp"

namespace commands_test {
namespace {

std::size_t count_class(CommandClass cls) {
  std::size_t n = 0;
  // The comparison yields a bool, which adds 1 for a row of the wanted class and 0 otherwise.
  for (const auto& row : command_rows()) n += row.cls == cls;
  return n;
}

TEST(CommandTable, FortySevenNamesInThreeClasses) {
  // The three class totals add up to the row count, 20 + 25 + 2 = 47, so a new command changes the
  // total and one class count, and a command moved between classes changes two class counts.
  EXPECT_EQ(command_rows().size(), 47u);
  EXPECT_EQ(count_class(CommandClass::sync), 20u);
  EXPECT_EQ(count_class(CommandClass::task), 25u);
  EXPECT_EQ(count_class(CommandClass::update), 2u);
  // A set drops repeats: two rows sharing a name would still give 47 rows but only 46 names here.
  std::set<std::string_view> names;
  for (const auto& row : command_rows()) names.insert(row.name);
  EXPECT_EQ(names.size(), 47u);
}

// Every command handled by its class: sync ones answer inside invoke on the calling thread, task
// ones after it returns on a blocking worker, the update ones on a thread of their own.
TEST(Dispatcher, EveryCommandRunsWhereItsClassSays) {
  // The latch is replaced for each row, so a body of one row cannot pass through a latch opened
  // for an earlier one. The mutex guards the pointer, which the test thread writes and a worker
  // reads.
  auto gate = std::make_shared<Latch>();
  std::mutex gate_mutex;
  Stubs stubs([&](CommandCall& c) -> Result<std::string> {
    // The body takes its own reference under the lock and waits after releasing it, so the latch
    // stays alive while waited on and the mutex is held just for the copy.
    std::shared_ptr<Latch> current;
    {
      std::lock_guard lock(gate_mutex);
      current = gate;
    }
    // Sync bodies must skip the wait. They run on the test thread inside invoke, and their latch
    // is not opened, so waiting would hang the test.
    if (c.row->cls != CommandClass::sync) current->wait();
    return to_json(std::string(c.row->name));
  });
  Dispatcher d(stubs.bodies());
  StandInHost host;
  // The address is a placeholder that was never allocated, so the deleter does nothing. A default
  // deleter would try to destroy an AppState there.
  auto state = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
  host.state = state;  // never touched by the stubs
  for (const auto& row : command_rows()) {
    SCOPED_TRACE(std::string(row.name));
    auto reply = std::make_shared<RecordingReply>();
    std::shared_ptr<Latch> this_gate = std::make_shared<Latch>();
    {
      std::lock_guard lock(gate_mutex);
      // The new latch has to be in place before invoke, because a worker may start the body before
      // invoke returns.
      gate = this_gate;
    }
    ASSERT_TRUE(d.invoke(host, CommandRequest{std::string(row.name), parse_command_args(valid_args(row)), reply}));
    if (row.cls == CommandClass::sync) {
      // The count is read right after invoke without waiting, which is what shows that the answer
      // was given inside the call.
      ASSERT_EQ(reply->count(), 1u);
    } else {
      EXPECT_EQ(reply->count(), 0u);  // the body waits for the gate, opened only after invoke returned
      this_gate->open();
    }
    auto answer = reply->wait();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text, to_json(std::string(row.name)));
    auto runs = stubs.runs();
    ASSERT_FALSE(runs.empty());
    // Rows run one at a time and this row's answer has already arrived, so the last recorded run
    // belongs to it.
    const StubRun& run = runs.back();
    EXPECT_EQ(run.name, row.name);
    switch (row.cls) {
      case CommandClass::sync:
        EXPECT_EQ(answer->thread, std::this_thread::get_id());
        break;
      case CommandClass::task:
        EXPECT_NE(answer->thread, std::this_thread::get_id());
        // rfind with position 0 can match at the start alone, so a result of 0 means the thread
        // name begins with "blocking-".
        EXPECT_EQ(run.thread_name.rfind("blocking-", 0), 0u) << run.thread_name;
        break;
      case CommandClass::update:
        EXPECT_NE(answer->thread, std::this_thread::get_id());
        // The same search gives npos when the name does not begin with "blocking-", so an update
        // body that ran on a pool worker would fail here.
        EXPECT_EQ(run.thread_name.rfind("blocking-", 0), std::string::npos) << run.thread_name;
        break;
    }
    // The count is read again after the answer, so a second reply that has arrived by then is
    // noticed.
    EXPECT_EQ(reply->count(), 1u);
  }
}

TEST(Dispatcher, OtherNamesAreNotHandledAndTouchNothing) {
  Stubs stubs;
  Dispatcher d(stubs.bodies());
  StandInHost host;
  // Names must match exactly: a capital letter, a trailing space and an empty name all miss. The
  // last entry is given the length 12, ten letters plus a NUL and an x. Without the length the
  // string would stop at the NUL and become the valid name auth_start.
  const std::vector<std::string> names = {"Auth_start", "auth_start ", "", "plugin:event|listen",
                                          std::string("auth_start\0x", 12)};
  for (const std::string& name : names) {
    // No reply is expected, so the call gets a short limit of 50 ms.
    auto r = call(d, host, name, "{}", std::chrono::milliseconds(50));
    EXPECT_FALSE(r.handled) << name;
    EXPECT_EQ(r.replies, 0u) << name;
  }
  EXPECT_TRUE(stubs.runs().empty());
}

TEST(Dispatcher, ACommandWithoutARegisteredBodyIsNotHandled) {
  Stubs stubs;
  CommandBodies bodies = stubs.bodies();
  // Two ways to lack a body are covered: start_recording has no entry at all, while stop_recording
  // keeps its entry with an empty task function. Both must come back as not handled rather than
  // fail when called.
  bodies.erase("start_recording");
  bodies["stop_recording"].task = {};
  Dispatcher d(std::move(bodies));
  StandInHost host;
  EXPECT_FALSE(call(d, host, "start_recording", "{}", std::chrono::milliseconds(50)).handled);
  EXPECT_FALSE(call(d, host, "stop_recording", "{}", std::chrono::milliseconds(50)).handled);
  EXPECT_TRUE(stubs.runs().empty());
}

// Arguments are read in the table's order: a call without any names the first key; the one
// command that reads none runs with any object and with a raw payload.
TEST(Dispatcher, MissingArgumentsNameTheFirstKey) {
  Stubs stubs;
  Dispatcher d(stubs.bodies());
  StandInHost host;
  // Without a state, the rows that take one would answer the not-ready text and the argument
  // errors would not be reached.
  host.state = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
  for (const auto& row : command_rows()) {
    // The two commands whose only argument is optional run without it (below and elsewhere).
    if (row.args.empty() || row.args[0].kind == ArgKind::optional_capture_request ||
        row.args[0].kind == ArgKind::optional_text)
      continue;
    SCOPED_TRACE(std::string(row.name));
    auto r = call(d, host, std::string(row.name), "{}");
    ASSERT_TRUE(r.answer);
    EXPECT_FALSE(r.answer->ok);
    std::string key(row.args[0].key);
    // The key appears twice, in the outer wording and in the cause. For process_recording the text
    // is "invalid args `id` for command `process_recording`: command process_recording missing
    // required key id".
    EXPECT_EQ(r.answer->text, "invalid args `" + key + "` for command `" + std::string(row.name) +
                                  "`: command " + std::string(row.name) + " missing required key " + key);
  }
  EXPECT_EQ(stubs.runs().size(), 0u);
  // An object with an unknown key, text that is not JSON, an array, and a number too large for a
  // double: none of them may stop a command that reads no arguments.
  for (std::string args : {"{\"x\":1}", "not json", "[1,2]", "1e400"}) {
    auto r = call(d, host, "list_capture_sources", args);
    ASSERT_TRUE(r.answer) << args;
    EXPECT_TRUE(r.answer->ok) << args << ": " << r.answer->text;
  }
}

// One call and its expected outcome. The arguments are kept as text, since some rows hold text
// that is not JSON.
struct ArgCase {
  std::string command;
  std::string args;
  std::optional<std::string> error;  // none: the body runs
};

// Exact replies of argument errors; on an error row no body runs.
TEST(Dispatcher, ArgumentErrors) {
  // A wrong JSON type gives "invalid type", while an integer out of range gives "invalid value":
  // 4294967296 is one above the largest u32, 4294967295. 5.0 counts as floating point although its
  // value is whole. An object holding 1e400 is reported as a bytes payload, like plain text. The
  // zero check on requestId belongs to get_recording_waveform, as cancel_recording_waveform
  // accepts 0, and it comes after the typed reading: with id "x" and requestId 0 the id error is
  // the reply.
  const std::vector<ArgCase> cases = {
      {"process_recording", "{}",
       "invalid args `id` for command `process_recording`: command process_recording missing required key id"},
      {"process_recording", R"({"id":"5"})",
       R"(invalid args `id` for command `process_recording`: invalid type: string "5", expected i64)"},
      {"process_recording", R"({"id":5.0})",
       "invalid args `id` for command `process_recording`: invalid type: floating point `5.0`, expected i64"},
      {"process_recording", R"({"id":null})",
       "invalid args `id` for command `process_recording`: invalid type: null, expected i64"},
      {"process_recording", R"({"id":-3})", std::nullopt},
      {"process_recording", "a raw payload",
       "invalid args `id` for command `process_recording`: command process_recording expected a value for key id "
       "but the IPC call used a bytes payload"},
      {"process_recording", R"({"id":1e400})",
       "invalid args `id` for command `process_recording`: command process_recording expected a value for key id "
       "but the IPC call used a bytes payload"},
      {"cancel_recording_waveform", R"({"requestId":-1})",
       "invalid args `requestId` for command `cancel_recording_waveform`: invalid value: integer `-1`, expected u64"},
      {"cancel_recording_waveform", R"({"requestId":0})", std::nullopt},
      {"get_recording_waveform", R"({"id":1,"track":"mic","bars":4294967296,"requestId":1})",
       "invalid args `bars` for command `get_recording_waveform`: invalid value: integer `4294967296`, expected u32"},
      {"get_recording_waveform", R"({"id":1,"track":"mic","bars":160,"requestId":2.5})",
       "invalid args `requestId` for command `get_recording_waveform`: invalid type: floating point `2.5`, expected "
       "u64"},
      {"get_recording_waveform", R"({"id":1,"track":"mic","bars":160,"requestId":0})",
       "waveform request id must be non-zero"},
      {"get_recording_waveform", R"({"id":"x","track":"mic","bars":160,"requestId":0})",
       R"(invalid args `id` for command `get_recording_waveform`: invalid type: string "x", expected i64)"},
      {"send_recording_to_tg", R"({"id":1})",
       "invalid args `chatIds` for command `send_recording_to_tg`: command send_recording_to_tg missing required key "
       "chatIds"},
      {"send_recording_to_tg", R"({"id":1,"chatIds":[42]})",
       "invalid args `chatIds` for command `send_recording_to_tg`: invalid type: integer `42`, expected a string"},
      {"send_recording_to_tg", R"({"id":1,"chatIds":[]})", std::nullopt},
      {"push_recording_to_norvane", R"({"id":1,"projectId":"p","commitmentIds":[1.5]})",
       "invalid args `commitmentIds` for command `push_recording_to_norvane`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"set_lesson_mode", R"({"on":1})",
       "invalid args `on` for command `set_lesson_mode`: invalid type: integer `1`, expected a boolean"},
      {"set_default_capture", "{}",
       "invalid args `kind` for command `set_default_capture`: command set_default_capture missing required key kind"},
      {"set_mic_device", R"({"deviceId":5})",
       "invalid args `deviceId` for command `set_mic_device`: invalid type: integer `5`, expected a string"},
      {"capture_thumbnail", R"({"sourceId":"0x1","maxW":-1})",
       "invalid args `maxW` for command `capture_thumbnail`: invalid value: integer `-1`, expected u32"},
      {"start_recording", R"({"capture":"screen"})",
       R"(invalid args `capture` for command `start_recording`: invalid type: string "screen", expected struct CaptureRequest)"},
      {"update_profile", "{}",
       "invalid args `profile` for command `update_profile`: command update_profile missing required key profile"},
      {"set_ai_settings", "a raw payload",
       "invalid args `settings` for command `set_ai_settings`: command set_ai_settings expected a value for key "
       "settings but the IPC call used a bytes payload"},
  };
  Stubs stubs;
  Dispatcher d(stubs.bodies());
  StandInHost host;
  host.state = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    // Cleared for each row, so the run counts below speak of this call alone.
    stubs.clear();
    auto r = call(d, host, c.command, c.args);
    ASSERT_TRUE(r.handled);
    ASSERT_TRUE(r.answer);
    if (c.error) {
      EXPECT_FALSE(r.answer->ok);
      EXPECT_EQ(r.answer->text, *c.error);
      EXPECT_EQ(stubs.runs().size(), 0u);
    } else {
      EXPECT_TRUE(r.answer->ok) << r.answer->text;
      EXPECT_EQ(stubs.runs_of(c.command), 1u);
    }
  }
}

// What the bodies receive for optional arguments.
TEST(Dispatcher, OptionalArgumentsReachTheBody) {
  Stubs stubs;
  Dispatcher d(stubs.bodies());
  StandInHost host;
  host.state = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
  using Ids = std::optional<std::vector<std::int64_t>>;
  // A missing key and a null both arrive as no value, but an empty list arrives as a present,
  // empty vector. A body can therefore tell "not given" from "given as none", and the two must not
  // be merged.
  const std::vector<std::pair<std::string, Ids>> pushes = {
      {R"({"id":1,"projectId":"p"})", std::nullopt},
      {R"({"id":1,"projectId":"p","commitmentIds":null})", std::nullopt},
      {R"({"id":1,"projectId":"p","commitmentIds":[]})", std::vector<std::int64_t>{}},
      {R"({"id":1,"projectId":"p","commitmentIds":[3,-4]})", std::vector<std::int64_t>{3, -4}},
  };
  for (const auto& [args, expected] : pushes) {
    stubs.clear();
    ASSERT_TRUE(call(d, host, "push_recording_to_norvane", args).answer);
    auto runs = stubs.runs();
    ASSERT_EQ(runs.size(), 1u);
    // Index 2 is commitmentIds, after id and projectId. std::get throws if the stored alternative
    // has another type, so the line checks the type as well as the value.
    EXPECT_EQ(std::get<Ids>(runs[0].args.at(2)), expected) << args;
  }
  for (std::string args : {"{}", R"({"capture":null})"}) {
    stubs.clear();
    ASSERT_TRUE(call(d, host, "start_recording", args).answer);
    auto runs = stubs.runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_FALSE(std::get<std::optional<CaptureRequest>>(runs[0].args.at(0))) << args;
  }
  stubs.clear();
  // Inside the capture object the key is source_id, unlike the camelCase keys of the arguments
  // themselves, such as sourceId.
  ASSERT_TRUE(call(d, host, "start_recording", R"({"capture":{"kind":"window","source_id":"0x2"}})").answer);
  auto capture = std::get<std::optional<CaptureRequest>>(stubs.runs().at(0).args.at(0));
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->kind, "window");
  EXPECT_EQ(capture->source_id, "0x2");
}

// With no state managed: every sync command but app_version, and every state or app taker,
// answers the not-managed text before reading its arguments; the others still run.
TEST(Dispatcher, StateLookupComesBeforeTheArguments) {
  Stubs stubs;
  Dispatcher d(stubs.bodies());
  StandInHost host;  // no state
  for (const auto& row : command_rows()) {
    SCOPED_TRACE(std::string(row.name));
    stubs.clear();
    // The raw payload would be an argument error for a command with required keys, so the text of
    // the reply shows which check came first.
    auto r = call(d, host, std::string(row.name), "a raw payload");
    ASSERT_TRUE(r.answer);
    if (row.takes != CommandTakes::nothing) {
      EXPECT_FALSE(r.answer->ok);
      EXPECT_EQ(r.answer->text, "application state is not ready for command " + std::string(row.name));
      EXPECT_EQ(stubs.runs().size(), 0u);
    } else if (row.name == "auth_start" || row.name == "capture_thumbnail") {
      EXPECT_NE(r.answer->text.find("bytes payload"), std::string::npos) << r.answer->text;
      EXPECT_TRUE(call(d, host, std::string(row.name), valid_args(row)).answer->ok);
    } else {
      EXPECT_TRUE(r.answer->ok) << r.answer->text;  // app_version, list_capture_sources, the updates
    }
  }
  EXPECT_EQ(not_found_text("foo"), "command foo not found");
}

// A synchronous body that throws is answered on the calling thread, and the next call runs.
TEST(Dispatcher, AThrowingSyncBodyIsAnswered) {
  // The counter makes just the first call throw, so the second one tests whether the dispatcher
  // still works after an exception.
  std::atomic<int> calls{0};
  Stubs stubs([&](CommandCall&) -> Result<std::string> {
    if (calls++ == 0) throw std::runtime_error("boom");
    return std::string("null");
  });
  Dispatcher d(stubs.bodies());
  StandInHost host;
  host.state = std::shared_ptr<AppState>(reinterpret_cast<AppState*>(0x10), [](AppState*) {});
  auto r = call(d, host, "get_lesson_mode", "{}");
  ASSERT_TRUE(r.answered_before_return);
  // A sync failure names its command in the text. It has neither the table's prefix nor the "task
  // panicked" wording that task commands use.
  EXPECT_EQ(r.answer->text, "command `get_lesson_mode` failed: boom");
  EXPECT_TRUE(call(d, host, "get_lesson_mode", "{}").answer->ok);
}

}  // namespace
}  // namespace commands_test
