// The program's dispatcher over the whole stack: a real application state on a temporary data
// folder, the simulated audio engine, the account server and the tracker as in-process fakes.
#include <gtest/gtest.h>

#include <functional>

#include "brindle/app/account.hpp"
#include "brindle/app/ai_settings.hpp"
#include "brindle/app/analysis.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/https_handler.hpp"
#include "brindle_test/temp_dir.hpp"
#include "app_state_fixture.hpp"
#include "command_fixture.hpp"

namespace commands_test {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeAccountServer;
using brindle_test::FakeHttpServer;
using brindle_test::Reply;
using nlohmann::json;
using HandleDouble = brindle::app::testing::RecordingAppHandle;

// Runs the product's command bodies against a real application state, with audio, the browser and
// the remote services simulated. SetUp starts the state in a temporary folder and links it with
// the app handle and the host that the dispatcher is given. The tests then send JSON through run()
// and check the reply, the stored settings and the requests the fakes received. Stopping a
// recording starts background work that outlives the command, so TearDown waits for it to finish.
// One test follows a session from sign-in to sign-out, the other checks the order in which account
// commands refuse.
class StackFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sign-in link goes to a stand-in browser rather than the desktop's own.
    browser.apply();
    auto audio = std::make_shared<audio::SimBackend>();
    audio::SimAttempt steady;
    // Both sources deliver the same steady, non-zero signal in packets of 480 samples, so a
    // recording has content on the microphone and the loopback side.
    steady.packets = audio::sim_steady(std::vector<float>(480, 0.1f), 10ms);
    audio->set_fallback("sim.mic", steady);
    audio->set_fallback("sim.loopback", steady);
    AppStateInit setup;
    setup.audio_backend = audio;
    setup.services = orchestration_services();
    // The protection key goes where apply() pointed XDG_CONFIG_HOME.
    auto state = start_simulated_state(dir.path(), std::move(setup), KeyFolder::inherited);
    // A failure here ends SetUp before host.state is set. TearDown still runs in that case, which
    // is why it tests the pointer first.
    ASSERT_TRUE(state) << state.error().format_chain();
    // The link goes both ways: the handle needs the state and the state needs the handle, through
    // which the test later sees the analysis event.
    handle->set_state(*state);
    (*state)->set_app_handle(handle);
    host.state = *state;
    host.handle = handle;
  }
  void TearDown() override {
    // Builds and analyses started by a stop end before the folder goes.
    if (host.state) {
      EXPECT_TRUE(brindle_test::eventually([&] { return idle(); }, 60s));
    }
  }

  // Sends one command the way the page would, with its arguments as JSON text, and requires
  // exactly one reply. If none came, it returns a failed answer reading "no answer", so callers
  // can read the text without checking for an empty optional.
  Answer run(const std::string& name, const json& args = json::object()) {
    auto r = call(d, host, name, args.dump());
    EXPECT_TRUE(r.handled) << name;
    EXPECT_EQ(r.replies, 1u) << name;
    return r.answer.value_or(Answer{false, "no answer", {}, {}});
  }
  std::optional<std::string> setting(const std::string& key) { return read_setting(*host.state, key); }
  // Changes the database behind the commands' back, for states that no command in these tests
  // would produce.
  void exec(const std::string& sql) { exec_sql(*host.state, sql); }
  // Each set is a leaf lock: looked at one after the other.
  static bool empty(InFlightSet& set) {
    auto g = set.lock();
    return g && (*g)->empty();
  }
  bool idle() { return empty(*host.state->analyses_in_flight) && empty(*host.state->builds_in_flight); }

  brindle_test::TempDir dir{"brindle-commands-stack"};
  brindle_test::HttpsTestHandler browser{dir / "browser"};
  std::shared_ptr<HandleDouble> handle = std::make_shared<HandleDouble>();
  StandInHost host;
  Dispatcher d{product_bodies()};
};

// The commitment's "what" is followed through the whole flow: it comes back as "text" in
// get_analysis and as the "title" of the task sent to the tracker.
const json kReport = json::parse(R"({"summary":"Обсудили тариф","commitments":[
    {"direction":"mine","what":"Прислать КП","due":"завтра","kind":"promise"}]})");

// Sign in (pending, then ready), record, analyse on the account server, push to the tracker, sign
// out: each step through the dispatcher, each answer as the page receives it.
TEST_F(StackFlow, SignInRecordAnalysePushAndSignOut) {
  FakeAccountServer server;
  // The trailing slash is deliberate input: the stored server_url is later compared with the base
  // address without it.
  const std::string address = server.base_url() + "/";
  // The replies are used in turn, so the first claim finds the sign-in unfinished (202) and the
  // second receives the session (200).
  server.route_sequence("POST", "/v1/auth/claim",
                        {Reply::text(202, ""), Reply::json(200, json{{"jwt", FakeAccountServer::kJwt},
                                                                     {"account", FakeAccountServer::account()}})});
  server.stt_segments("me", {{"me-0", 100, 900, "Добрый день"}});
  server.stt_segments("them", {{"them-0", 300, 800, "Здравствуйте"}});
  server.llm_answer("classification", json{{"call_type", "sale"}, {"language", "ru"}, {"summary", "s"}});
  server.llm_answer("report", kReport);

  auto start = run("auth_start", {{"serverUrl", address}});
  ASSERT_TRUE(start.ok) << start.text;
  // Parsed before comparing, so the order of the keys in the reply does not matter.
  EXPECT_EQ(json::parse(start.text),
            (json{{"nonce", FakeAccountServer::kNonce}, {"url", FakeAccountServer::sign_in_link()}}));
  EXPECT_EQ(browser.wait_for_url(20s), FakeAccountServer::sign_in_link());

  // The recording needs a session: refused before signing in.
  auto refused = run("start_recording");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, kLoginRequired);

  // The spaces around the nonce must be removed before it is sent, which the check on the last
  // claim request confirms.
  const json claim = {{"serverUrl", address}, {"nonce", std::string(" ") + FakeAccountServer::kNonce + " "}};
  EXPECT_EQ(run("auth_claim", claim).text, R"({"status":"pending"})");
  // A pending claim must leave nothing behind, neither a token nor an account.
  EXPECT_EQ(setting("server_token"), std::nullopt);
  EXPECT_EQ(run("get_account").text, "null");
  auto ready = run("auth_claim", claim);
  ASSERT_TRUE(ready.ok) << ready.text;
  EXPECT_EQ(json::parse(ready.text), (json{{"status", "ready"}, {"account", FakeAccountServer::account()}}));
  EXPECT_EQ(server.requests_to("/v1/auth/claim").back().json()["nonce"], FakeAccountServer::kNonce);
  EXPECT_EQ(setting("server_url"), server.base_url());
  // A ready claim also switches the AI mode to the account, besides storing the address and the
  // session.
  EXPECT_EQ(setting("ai_mode"), "account");
  EXPECT_EQ(json::parse(run("get_account").text), FakeAccountServer::account());

  auto refreshed = run("refresh_account");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
  EXPECT_EQ(json::parse(refreshed.text), FakeAccountServer::account());
  EXPECT_EQ(server.requests_to("/v1/me").back().header("authorization"),
            std::string("Bearer ") + FakeAccountServer::kJwt);
  auto profile = run("update_profile", {{"profile", {{"display_name", "Аня"}, {"clear_avatar", false}}}});
  ASSERT_TRUE(profile.ok) << profile.text;
  EXPECT_EQ(json::parse(profile.text)["display_name"], "Аня");
  // Read back through a second command, which shows that the new name was kept and not merely
  // echoed in the reply.
  EXPECT_EQ(json::parse(run("get_account").text)["display_name"], "Аня");

  // Record: the id while running, null after the stop, then the analysis on the account server.
  EXPECT_EQ(run("recording_state").text, "null");
  auto started = run("start_recording", {{"capture", nullptr}});
  ASSERT_TRUE(started.ok) << started.text;
  // The reply is a bare JSON number, so it can be parsed directly. The same text is expected from
  // recording_state while the recording runs.
  const std::int64_t id = std::stoll(started.text);
  EXPECT_GT(id, 0);
  EXPECT_EQ(run("recording_state").text, started.text);
  EXPECT_EQ(run("start_recording").text, "already recording");
  // Gives the simulated sources time to deliver packets before the stop.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(run("stop_recording").text, "null");
  EXPECT_EQ(run("recording_state").text, "null");
  EXPECT_EQ(run("stop_recording").text, "not recording");
  // stop_recording answers before the analysis is done. The event marks its end, so the list and
  // the analysis are read after it.
  ASSERT_TRUE(handle->wait_for(kEventAnalysisDone, 1, 60s));
  EXPECT_EQ(handle->payloads(kEventAnalysisDone),
            std::vector<std::string>{R"({"recording_id":)" + std::to_string(id) + R"(,"ok":true,"error":null})"});
  auto recordings = json::parse(run("list_recordings").text);
  ASSERT_EQ(recordings.size(), 1u);
  EXPECT_EQ(recordings[0]["id"], id);
  auto analysis = run("get_analysis", {{"id", id}});
  ASSERT_TRUE(analysis.ok) << analysis.text;
  EXPECT_EQ(json::parse(analysis.text)["commitments"][0]["text"], "Прислать КП") << analysis.text;

  // The tracker: its settings, its projects and the push of the analysed recording.
  FakeHttpServer tracker;
  tracker.route("GET", "/api/integrations/parlevo/projects",
                Reply::json(200, {{"projects", {{{"id", "p1"}, {"name", "Проект"}, {"client", "C"}, {"status", "active"}}}}}));
  tracker.route("POST", "/api/integrations/parlevo/push",
                Reply::json(200, {{"ok", true}, {"projectId", "p1"}, {"projectName", "Проект"}, {"tasksCreated", 1},
                                  {"taskIds", {"t1"}}}));
  // The token is sent with spaces and read back as "nt", and the same trimmed value must appear in
  // the tracker's authorization header.
  EXPECT_EQ(run("set_norvane_bridge_settings", {{"settings", {{"url", tracker.base_url()}, {"token", " nt "}}}}).text,
            "null");
  EXPECT_EQ(json::parse(run("get_norvane_bridge_settings").text), (json{{"url", tracker.base_url()}, {"token", "nt"}}));
  EXPECT_EQ(run("list_norvane_projects").text, R"([{"id":"p1","name":"Проект","client":"C","status":"active"}])");
  // The list of commitments is empty, yet the request checked below still carries the task. The
  // tracker's camelCase keys, such as projectId, reach the page in snake_case.
  EXPECT_EQ(run("push_recording_to_norvane", {{"id", id}, {"projectId", "p1"}, {"commitmentIds", json::array()}}).text,
            R"({"ok":true,"project_id":"p1","project_name":"Проект","tasks_created":1,"task_ids":["t1"]})");
  auto pushed = tracker.requests_to("/api/integrations/parlevo/push");
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].json()["tasks"][0]["title"], "Прислать КП") << pushed[0].body;
  EXPECT_EQ(pushed[0].header("authorization"), "Bearer nt");
  EXPECT_EQ(run("push_recording_to_norvane", {{"id", 99}, {"projectId", "p1"}}).text, "запись 99 не найдена");

  // Sign out: the session is gone and the next refresh sends nothing.
  EXPECT_EQ(run("auth_logout").text, "null");
  EXPECT_EQ(run("get_account").text, "null");
  // Counted after signing out, so any further request to /v1/me would show that the refresh went
  // out without a session.
  const std::size_t me_requests = server.requests_to("/v1/me").size();
  EXPECT_EQ(run("refresh_account").text, kNotSignedIn);
  EXPECT_EQ(server.requests_to("/v1/me").size(), me_requests);
}

// The account tasks' own steps read the real settings before any request, in their order; their
// refusals and a failed after-step carry no prefix.
TEST_F(StackFlow, AccountStepsRefuseInOrderBeforeAnyRequest) {
  FakeAccountServer server;
  const json profile = {{"profile", {{"display_name", "Аня"}, {"clear_avatar", false}}}};
  // A blob with the byte ff, which cannot occur in UTF-8 text, makes reading this setting fail.
  const std::string unreadable = "INSERT OR REPLACE INTO settings(key, value) VALUES('model_fast', X'00ff')";
  std::string store_text;
  // The reply is a function because the store's error text is not known until the row's setup has
  // run.
  struct Case {
    const char* name;
    std::string command;
    json args;
    std::function<void()> setup;
    std::function<std::string()> reply;
  };
  const auto text = [](std::string t) { return [t] { return t; }; };
  const auto signed_out = [&] { exec("DELETE FROM settings"); };
  // A blank stored address (an absent one falls back to the built-in server).
  const auto no_address = [&] {
    signed_out();
    ASSERT_TRUE(storage::set_setting(*host.state->storage, "server_url", " "));
  };
  // Builds on signed_out, leaving the address as the one stored setting, so the missing token is
  // the next thing to be refused.
  const auto address_only = [&] {
    signed_out();
    ASSERT_TRUE(storage::set_setting(*host.state->storage, "server_url", server.base_url()));
  };
  const auto unreadable_settings = [&] {
    address_only();
    exec(unreadable);
    // Reads the broken setting directly to learn the store's exact error, which the command must
    // then pass on unchanged.
    store_text = storage::get_setting(*host.state->storage, "model_fast").error().format_chain();
  };
  const auto store = [&] { return store_text; };
  // Rows with two faults show which check wins. A blank address together with an empty nonce
  // reports the address, and a missing profile over unreadable settings reports the argument.
  const Case cases[] = {
      {"claim: the address before the nonce", "auth_claim", {{"serverUrl", "  "}, {"nonce", ""}}, signed_out,
       text("укажите адрес сервера")},
      {"claim: a blank nonce", "auth_claim", {{"serverUrl", server.base_url()}, {"nonce", " \t"}}, signed_out,
       text("пустой nonce")},
      {"refresh: the settings first", "refresh_account", json::object(), unreadable_settings, store},
      {"refresh: no address", "refresh_account", json::object(), no_address, text("укажите адрес сервера")},
      {"refresh: no token", "refresh_account", json::object(), address_only, text(std::string(kNotSignedIn))},
      {"profile: the settings first", "update_profile", profile, unreadable_settings, store},
      {"profile: no address", "update_profile", profile, no_address, text("укажите адрес сервера")},
      {"profile: no token", "update_profile", profile, address_only, text(std::string(kNotSignedIn))},
      {"profile: the argument before the settings", "update_profile", json::object(), unreadable_settings,
       text("invalid args `profile` for command `update_profile`: command update_profile missing required key profile")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    // Cleared after the setup and before the command, so an empty list means that this command
    // sent nothing.
    server.clear_requests();
    auto answer = run(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.reply());
    EXPECT_TRUE(server.requests().empty());
  }

  // A ready claim whose session cannot be stored answers the store's text, not the account.
  signed_out();
  // The trigger refuses the token row alone, so the claim itself succeeds on the server and the
  // failure comes from storing the session.
  exec("CREATE TRIGGER no_token BEFORE INSERT ON settings WHEN NEW.key = 'server_token' "
       "BEGIN SELECT RAISE(ABORT, 'token refused'); END");
  auto claimed = run("auth_claim", {{"serverUrl", server.base_url()}, {"nonce", "n"}});
  EXPECT_FALSE(claimed.ok);
  EXPECT_NE(claimed.text.find("token refused"), std::string::npos) << claimed.text;
  EXPECT_FALSE(claimed.text.starts_with("auth_claim: ")) << claimed.text;
  // The request did go out once, which sets this case apart from the refusals above, where nothing
  // was sent.
  EXPECT_EQ(server.requests_to("/v1/auth/claim").size(), 1u);
  // The failed store must not leave a half-finished sign-in, so no account may be visible
  // afterwards.
  EXPECT_EQ(run("get_account").text, "null");
}

}  // namespace
}  // namespace commands_test
