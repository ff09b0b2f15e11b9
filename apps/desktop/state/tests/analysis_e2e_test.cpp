// The analysis thread with the real clients its mode chooses, against the fake services.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis_fixture.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/track_fixture.hpp"

namespace brindle::app {
namespace {

using nlohmann::json;

// Both modes get the same report answer, so both are held to the same outcome.
const json kReport = json::parse(R"({"summary":"Обсудили тариф","commitments":[
    {"direction":"mine","what":"Прислать КП","due":"завтра","kind":"promise"}]})");

// Drives one recording through the analysis with the real clients. A test first prepares the fake
// services and saves settings that point to them, then calls run(), which waits for the done event
// and checks that the recording is Ready.
class AnalysisE2e : public orchestration_test::AnalysisFixture {
 protected:
  void SetUp() override {
    AnalysisFixture::SetUp();
    // The fixture reads this flag when an analysis is spawned, so setting it after the state was
    // created is early enough.
    real_clients_ = true;
    id_ = add_recording();
    row_ = **storage::get_recording(*state_->storage, id_);
    for (const auto& path : {row_.mic_path, row_.sys_path}) {
      // add_recording filled these files with a repeated letter; the real clients need a generated
      // track instead.
      auto bytes = ai::test::make_track(48000);
      brindle_test::write_file(path, std::string(bytes.begin(), bytes.end()));
    }
  }
  void run() {
    // The call starts the analysis and the event reports its end. A failed ASSERT leaves only
    // run(), so the test body goes on after it.
    ASSERT_OK(begin_process_recording(*state_, id_));
    ASSERT_TRUE(handle_->wait_for(kEventAnalysisDone, 1, std::chrono::seconds(60)));
    // The event may come before the thread lets its in-flight mark go, and a second run of the
    // same recording needs that mark gone.
    wait_idle();
    // Comparing the whole list also rules out a second done event. Doubled braces in the format
    // string stand for single ones.
    EXPECT_EQ(handle_->payloads(kEventAnalysisDone),
              std::vector<std::string>{fmt::format(R"({{"recording_id":{},"ok":true,"error":null}})", id_)});
    EXPECT_EQ((**storage::get_recording(*state_->storage, id_)).status, storage::RecordingStatus::Ready);
  }

  brindle_test::ScopedProxyEnv env_;
  std::int64_t id_ = 0;
  storage::Recording row_;
};

TEST_F(AnalysisE2e, AccountModeNamesTheRecordingInEveryRequest) {
  brindle_test::FakeAccountServer server;
  server.stt_segments("me", {{"me-0", 100, 900, "Добрый день"}});
  server.stt_segments("them", {{"them-0", 300, 800, "Здравствуйте"}});
  server.llm_answer("classification", json{{"call_type", "sale"}, {"language", "ru"}, {"summary", "s"}});
  server.llm_answer("report", kReport);
  // Saved before run(), because the analysis is handed its settings when it is spawned.
  use_settings(account(server.base_url()));
  run();

  const auto stt = server.requests_to("/v1/stt");
  ASSERT_EQ(stt.size(), 2u);
  // Each short track goes whole, so each request is its track's first chunk.
  for (const auto& r : stt) {
    // The server is given the recording's uuid, not its local row id.
    EXPECT_EQ(r.json()["recording_id"], row_.uuid);
    // Equals the 60000 ms that add_recording passes when it finalizes the row.
    EXPECT_EQ(r.json()["duration_ms"], 60000);
    // The token comes from own_keys(), on which account() builds.
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");
  }
  const auto llm = server.requests_to("/v1/llm");
  // One request for the classification and one for the report.
  ASSERT_EQ(llm.size(), 2u);
  for (const auto& r : llm) EXPECT_EQ(r.json()["recording_id"], row_.uuid);
}

TEST_F(AnalysisE2e, OwnKeysModeReachesDeepgramAndTheModelThroughTheProxy) {
  brindle_test::FakeDeepgram deepgram;
  deepgram.answer_words({{0, 0.1, 0.5, "Алло"}});
  brindle_test::FakeOpenAi openai;
  openai.answer("classification", json{{"call_type", "sale"}, {"language", "ru"}, {"summary", "s"}});
  openai.answer("report", kReport);
  brindle_test::FakeHttpProxy proxy;
  // This address is a fixture member, not a setting, and is likewise read at the spawn.
  deepgram_base_url_ = deepgram.base_url();
  AiSettings s = own_keys();
  s.openai_base_url = openai.base_url();
  s.openai_proxy = proxy.url();
  use_settings(s);
  run();

  const auto listens = deepgram.requests_to("/v1/listen");
  ASSERT_EQ(listens.size(), 2u);
  EXPECT_EQ(listens[0].header("Authorization"), "Token dg-key");
  const auto completions = openai.requests_to("/chat/completions");
  ASSERT_EQ(completions.size(), 2u);
  // The classification goes to the fast model, the report after it to the strong one.
  EXPECT_EQ(completions[0].json()["model"], "fast-model");
  EXPECT_EQ(completions[1].json()["model"], "strong-model");
  EXPECT_EQ(completions[0].header("Authorization"), "Bearer sk-key");
  const auto heads = proxy.request_heads();
  // Two heads match the two model requests, so the two Deepgram requests did not pass through this
  // proxy.
  ASSERT_EQ(heads.size(), 2u);
  // A plain HTTP request sent through a proxy carries the full URL in its request line, not just
  // the path.
  EXPECT_TRUE(heads[0].starts_with("POST " + openai.base_url() + "/chat/completions HTTP/1.1")) << heads[0];

  // Without a proxy setting the model is asked directly.
  handle_ = std::make_shared<testing::RecordingAppHandle>();
  // The fresh handle holds no events, so the wait and the one-event comparison in run() do not see
  // the first analysis.
  state_->set_app_handle(handle_);
  s.openai_proxy = "";
  use_settings(s);
  run();
  // The proxy count stays at the first run's 2 while the model's count rises from 2 to 4, so the
  // second run went around the proxy.
  EXPECT_EQ(proxy.request_heads().size(), 2u);
  EXPECT_EQ(openai.requests_to("/chat/completions").size(), 4u);
}

// The record the shell hands to the state, with this module's entries as they are.
TEST_F(AnalysisE2e, OrchestrationServicesRunTheAnalysis) {
  brindle_test::FakeAccountServer server;
  server.stt_segments("them", {{"them-0", 0, 500, "♪"}});
  // No report answer is scripted here: with the type not_a_call the analysis must still end with
  // ok.
  server.llm_answer("classification", json{{"call_type", "not_a_call"}, {"language", "ru"}, {"summary", ""}});
  AppStateInit setup = quiet_setup();
  setup.services = orchestration_services();
  // Both entries are empty in this record, and the analysis has to finish without them.
  EXPECT_FALSE(setup.services.spawn_deliverable_build);
  EXPECT_FALSE(setup.services.auto_send_to_self);
  // A second state in its own directory, apart from the one SetUp opened.
  auto state = AppState::init(dir / "data2", std::move(setup));
  ASSERT_OK(state);
  auto handle = std::make_shared<testing::RecordingAppHandle>();
  (*state)->set_app_handle(handle);
  ASSERT_OK(save_ai_settings(**state, account(server.base_url())));

  // The row is new to this database but points to the track files SetUp wrote.
  storage::NewRecording row = {"2026-01-05T10:00:00Z", "Zoom", "", "audio", row_.mic_path, row_.sys_path, "none", false};
  auto id = storage::create_recording(*(*state)->storage, row);
  ASSERT_OK(id);
  ASSERT_OK(storage::finalize_recording(*(*state)->storage, *id, 1000));
  ASSERT_OK(begin_process_recording(**state, *id));
  ASSERT_TRUE(handle->wait_for(kEventAnalysisDone, 1, std::chrono::seconds(60)));
  EXPECT_EQ(handle->payloads(kEventAnalysisDone),
            std::vector<std::string>{fmt::format(R"({{"recording_id":{},"ok":true,"error":null}})", *id)});
  EXPECT_EQ(server.requests_to("/v1/stt").size(), 2u);
  // wait_idle() watches `state_`, not this state, so the wait is spelled out. A failed lock counts
  // as not yet empty.
  EXPECT_TRUE(brindle_test::eventually([&] {
    auto set = (*state)->analyses_in_flight->lock();
    return set && (*set)->empty();
  }));
}

}  // namespace
}  // namespace brindle::app
