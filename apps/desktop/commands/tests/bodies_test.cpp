// The program's bodies through the dispatcher, on a real application state over a temporary
// data folder.
#include <gtest/gtest.h>

#include <fstream>

#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle/app/ai_settings.hpp"
#include "brindle/app/records_json.hpp"
#include "app_state_fixture.hpp"
#include "command_fixture.hpp"

namespace commands_test {
namespace {

// Gives each test its own folder, state and dispatcher with the product bodies. The folder is
// declared first and so destroyed last, after the dispatcher and the host's hold on the state.
class BodiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = start_simulated_state(dir.path());
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use the state
    // without checking it.
    ASSERT_TRUE(state) << state.error().format_chain();
    host.state = *state;
  }

  // Sends one command and waits for its reply. An unhandled command or a missing reply becomes a
  // failed "no answer", so the comparison in the test fails instead of reading an empty optional.
  Answer run(const std::string& name, const std::string& args = "{}") {
    auto r = call(d, host, name, args);
    EXPECT_TRUE(r.handled) << name;
    return r.answer.value_or(Answer{false, "no answer", {}, {}});
  }
  std::optional<std::string> setting(const std::string& key) { return read_setting(*host.state, key); }
  void exec(const std::string& sql) { exec_sql(*host.state, sql); }

  brindle_test::TempDir dir{"brindle-commands"};
  StandInHost host;
  Dispatcher d{product_bodies()};
};

// Answers are compared as JSON text: a string carries its quotes, and a setter answers "null". The
// stored setting is checked beside the answer because the two forms differ, such as "1" in the
// store for true.
TEST_F(BodiesTest, RecordingSideSettings) {
  // The version is the one StandInHost reports.
  EXPECT_EQ(run("app_version").text, "\"0.1.13\"");
  EXPECT_EQ(run("recording_state").text, "null");
  host.state->current_recording_id = 7;
  EXPECT_EQ(run("recording_state").text, "7");
  // Puts the id back so that the calls below do not run with recording 7 set.
  host.state->current_recording_id = 0;

  EXPECT_EQ(run("get_lesson_mode").text, "false");
  EXPECT_EQ(run("set_lesson_mode", R"({"on":true})").text, "null");
  EXPECT_EQ(setting("lesson_mode"), "1");
  EXPECT_EQ(run("get_lesson_mode").text, "true");
  EXPECT_EQ(run("set_lesson_mode", R"({"on":false})").text, "null");
  EXPECT_EQ(setting("lesson_mode"), "0");
  EXPECT_EQ(run("get_lesson_mode").text, "false");
  EXPECT_EQ(run("get_lesson_stats").text, "[]");

  EXPECT_EQ(run("get_default_capture").text, "null");
  EXPECT_FALSE(run("set_default_capture").ok);
  // The refused call, which had no kind, must not have written anything.
  EXPECT_EQ(setting("default_capture_kind"), std::nullopt);
  EXPECT_EQ(run("set_default_capture", R"({"kind":"screen"})").text, "null");
  EXPECT_EQ(setting("default_capture_kind"), "screen");
  // A source that was not given is stored as an empty string, not left absent.
  EXPECT_EQ(setting("default_capture_source"), "");

  // A missing deviceId and an explicit null must both clear the choice. Each round first stores
  // "mic-1", so there is something to clear.
  for (std::string args : {"{}", R"({"deviceId":null})"}) {
    ASSERT_EQ(run("set_mic_device", R"({"deviceId":"mic-1"})").text, "null");
    EXPECT_EQ(run("get_mic_device").text, "\"mic-1\"");
    EXPECT_EQ(run("set_mic_device", args).text, "null") << args;
    // A cleared device stays in the store as an empty string, yet the getter answers null for it.
    EXPECT_EQ(setting("mic_device_id"), "") << args;
    EXPECT_EQ(run("get_mic_device").text, "null");
  }
}

TEST_F(BodiesTest, ListsAndLookups) {
  EXPECT_EQ(run("list_recordings").text, "[]");
  // The database is still empty, so id 99 can only give the not-found text.
  auto missing = run("get_analysis", R"({"id":99})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "запись 99 не найдена");
  // This command must succeed even when its arguments are not a JSON object.
  auto sources = run("list_capture_sources", "not an object");
  EXPECT_TRUE(sources.ok) << sources.text;
  EXPECT_EQ(sources.text.front(), '[');
  auto devices = run("list_audio_devices");
  // The real device list: an array when the sound server answers, its chained text otherwise.
  if (devices.ok) {
    EXPECT_EQ(devices.text.front(), '[');
  }
  EXPECT_EQ(devices.text.find("blocking command failed"), std::string::npos) << devices.text;
}

// With no keys stored the check itself succeeds and reports both as not set; only a setting that
// cannot be read makes the command fail.
TEST_F(BodiesTest, KeyCheckReadsTheStoredSettings) {
  EXPECT_EQ(run("verify_ai_keys").text,
            R"({"deepgram_ok":false,"openai_ok":false,"deepgram_msg":"ключ не задан","openai_msg":"ключ не задан"})");
  // X'00ff' is an SQLite blob, not text, and reading it as a setting fails.
  exec("INSERT OR REPLACE INTO settings(key, value) VALUES('model_fast', X'00ff')");
  auto unreadable = run("verify_ai_keys");
  EXPECT_FALSE(unreadable.ok);
  auto direct = storage::get_setting(*host.state->storage, "model_fast");
  ASSERT_FALSE(direct);
  // Reading the same key directly gives the expected error, so the command must pass on the full
  // chain unchanged.
  EXPECT_EQ(unreadable.text, direct.error().format_chain());
}

TEST_F(BodiesTest, SettingsRoundTrip) {
  auto ai = run("get_ai_settings");
  ASSERT_TRUE(ai.ok) << ai.text;
  // Changes one field of the object just read and sends the whole object back, so the other fields
  // keep their values.
  auto parsed = nlohmann::json::parse(ai.text);
  parsed["deepgram_key"] = "dg-1";
  EXPECT_EQ(run("set_ai_settings", nlohmann::json{{"settings", parsed}}.dump()).text, "null");
  EXPECT_EQ(nlohmann::json::parse(run("get_ai_settings").text)["deepgram_key"], "dg-1");

  // The spaces around the token and the chat id must be gone when read back: " t " becomes "t" and
  // " 42 " becomes "42". A contact with an empty id and name is still kept.
  EXPECT_EQ(run("set_tg_notify_settings",
                R"({"settings":{"bot_token":" t ","contacts":[{"id":"","name":"","chat_id":" 42 "}],"auto_send_self":false}})")
                .text,
            "null");
  auto tg = nlohmann::json::parse(run("get_tg_notify_settings").text);
  EXPECT_EQ(tg["bot_token"], "t");
  EXPECT_EQ(tg["contacts"][0]["chat_id"], "42");
  EXPECT_EQ(tg["auto_send_self"], false);

  // A negative id is an id: the orchestration's own refusal answers.
  auto process = run("process_recording", R"({"id":-3})");
  EXPECT_FALSE(process.ok);
  EXPECT_EQ(process.text.find("invalid args"), std::string::npos) << process.text;
}

TEST_F(BodiesTest, FolderRevealsWaveformsAndPreview) {
  for (std::string name : {"reveal_recording", "reveal_deliverable"}) {
    auto missing = run(name, R"({"id":99})");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "запись 99 не найдена") << name;
  }
  storage::NewRecording row;
  row.started_at_utc = "2026-01-01T10:00:00Z";
  row.mode = "cloud";
  // Only the paths are stored; this test creates no audio files.
  row.mic_path = (dir / "a_mic.ogg").string();
  row.sys_path = (dir / "a_sys.ogg").string();
  row.capture_kind = "none";
  auto id = storage::create_recording(*host.state->storage, row);
  ASSERT_TRUE(id);
  // The row exists now, so the answer is about the file that is not ready, not about a recording
  // that is not found.
  auto none_yet = run("reveal_deliverable", R"({"id":)" + std::to_string(*id) + "}");
  EXPECT_EQ(none_yet.text, "для записи " + std::to_string(*id) + " ещё нет готового файла");

  auto info = run("get_recordings_dir");
  ASSERT_TRUE(info.ok) << info.text;
  auto parsed = nlohmann::json::parse(info.text);
  // No folder has been chosen yet, so the path in use equals the default one.
  EXPECT_EQ(parsed["is_default"], true);
  EXPECT_EQ(parsed["path"], parsed["default_path"]);
  auto relative = run("set_recordings_dir", R"({"dir":"relative/folder"})");
  EXPECT_FALSE(relative.ok);
  EXPECT_EQ(relative.text.find("blocking command failed"), std::string::npos) << relative.text;

  EXPECT_EQ(run("set_recording_preview_enabled", R"({"enabled":false})").text, "null");
  // Cancelling succeeds with nothing active, for 0 as well as for an ordinary id.
  EXPECT_EQ(run("cancel_recording_waveform", R"({"requestId":0})").text, "null");
  EXPECT_EQ(run("cancel_recording_waveform", R"({"requestId":5})").text, "null");
  // A request id of 0 is refused before the gate: an active request is neither cancelled nor superseded.
  {
    // Marks request 5 as active by hand, without a running waveform. The guard ends with the
    // block, so the commands below run with the control unlocked.
    auto control = host.state->waveform_control->lock();
    ASSERT_TRUE(control);
    (*control)->active = 5;
  }
  // Taken before the refused calls; an unchanged value afterwards shows that they did not start a
  // new generation.
  const auto generation = host.state->waveform_generation->load();
  EXPECT_EQ(run("get_recording_waveform", R"({"id":1,"track":"mic","bars":160,"requestId":0})").text,
            "waveform request id must be non-zero");
  EXPECT_EQ(run("cancel_recording_waveform", R"({"requestId":0})").text, "null");
  EXPECT_EQ(host.state->waveform_generation->load(), generation);
  {
    auto control = host.state->waveform_control->lock();
    ASSERT_TRUE(control);
    EXPECT_EQ((*control)->active, 5u);
    (*control)->active.reset();
  }
  // Id 3 is non-zero, so this call gets past the id check and fails for another reason, with
  // recording 99 absent.
  auto waveform = run("get_recording_waveform", R"({"id":99,"track":"mic","bars":160,"requestId":3})");
  EXPECT_FALSE(waveform.ok);
  EXPECT_EQ(waveform.text.find("blocking command failed"), std::string::npos) << waveform.text;
  // Nothing to stop: the stops still answer.
  EXPECT_EQ(run("stop_preview").text.find("blocking command failed"), std::string::npos);
  EXPECT_EQ(run("stop_mic_level").text.find("blocking command failed"), std::string::npos);
}

// The Telegram delivery through the account server's relay, faked over HTTP.
TEST_F(BodiesTest, SendRecordingToTelegram) {
  storage::Storage& db = *host.state->storage;
  brindle_test::FakeAccountServer server;
  // Points the account server setting at the fake, so the requests land where the test can count
  // them.
  ASSERT_TRUE(storage::set_setting(db, "server_url", server.base_url()));
  ASSERT_TRUE(set_secret_setting(db, "server_token", "tok"));
  // The recording needs a real file to send. The temporary stream closes at the end of this
  // statement, so the bytes are on disk before the command runs.
  std::ofstream(dir / "a_mic.ogg") << "ogg";
  storage::NewRecording row;
  row.started_at_utc = "2026-03-05T10:00:00Z";
  row.mode = "call";
  row.capture_kind = "audio";
  row.mic_path = (dir / "a_mic.ogg").string();
  auto id = storage::create_recording(db, row);
  ASSERT_TRUE(id);

  // The second chat id has a leading space and must still count as a delivery, giving 2 sent and
  // none failed.
  auto sent = run("send_recording_to_tg", R"({"id":)" + std::to_string(*id) + R"(,"chatIds":["me"," 42"]})");
  EXPECT_TRUE(sent.ok) << sent.text;
  EXPECT_EQ(sent.text, R"({"sent":2,"failed":[]})");
  // Two chats, yet one request to each path: the recording is not shared or uploaded once per
  // chat.
  EXPECT_EQ(server.requests_to("/v1/me/call-share").size(), 1u);
  EXPECT_EQ(server.requests_to("/v1/me/call-share-file").size(), 1u);

  auto missing = run("send_recording_to_tg", R"({"id":99,"chatIds":["me"]})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, "запись 99 не найдена");
}

// Counts the command rows that have a body. A body under a misspelt name matches no row, so the
// count falls below the size of the map; a row without a body does not fail the test.
TEST(ProductBodies, WiredToday) {
  CommandBodies bodies = product_bodies();
  std::vector<std::string> wired;
  for (const auto& row : command_rows())
    if (bodies.contains(row.name)) wired.emplace_back(row.name);
  EXPECT_EQ(wired.size(), bodies.size());  // no body under a name that is no command
}

}  // namespace
}  // namespace commands_test

namespace commands_test {
namespace {

// A list of the recordings is not held up by the recording-lifecycle lock.
TEST_F(BodiesTest, ListingDoesNotWaitForTheLifecycleLock) {
  // This thread keeps the lock until the test ends, so a listing that needed it could not answer.
  auto held = host.state->recording_lifecycle.lock();
  ASSERT_TRUE(held);
  EXPECT_EQ(run("list_recordings").text, "[]");
}

}  // namespace
}  // namespace commands_test
