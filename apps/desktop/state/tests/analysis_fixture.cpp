/*
 * Builds the state that analysis tests drive and takes it down only after its jobs have ended. The
 * installed services capture the fixture and read its members as jobs start, so a test sets the
 * script, the gates and the choice of clients before starting one. The helpers write settings and
 * recordings through the storage functions and show the in-flight sets as text, on which the final
 * wait relies.
 */
#include "analysis_fixture.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "brindle/storage/recordings.hpp"
#include "brindle_test/eventually.hpp"

namespace orchestration_test {

using namespace brindle;
using namespace brindle::app;

void AnalysisFixture::SetUp() {
  // Set before the state is created, so a lookup of the configuration directory during init lands
  // in the test's own directory.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  AppStateInit setup = quiet_setup();
  setup.services = services();
  auto state = AppState::init(data, std::move(setup));
  // A failure returns from here with `state_` still null, which is why TearDown checks it.
  ASSERT_TRUE(state) << state.error().format_chain();
  state_ = *state;
  state_->set_app_handle(handle_);
}

void AnalysisFixture::TearDown() {
  // Threads of this test call back into it; none may outlive it.
  if (stt_gate_) stt_gate_->open();
  // Gates open before the wait: a thread held at one would keep its in-flight id, and wait_idle()
  // would fail.
  if (build_gate_) build_gate_->open();
  if (state_) wait_idle();
}

AppServices AnalysisFixture::services() {
  AppServices s;
  s.require_login = [](storage::Storage& st) { return require_login(st); };
  s.load_ai_settings = [](AppState& st) { return load_ai_settings(st); };
  s.has_analysis_credentials = has_analysis_credentials;
  s.spawn_analysis = [this](AppState& st, std::int64_t id, AiSettings settings, JobGuard guard) {
    ++analysis_spawns_;
    AnalysisSeams seams;
    // Retries follow at once, so a scripted failure does not slow the test down.
    seams.retry_pause = [](std::chrono::milliseconds) {};
    seams.deepgram_base_url = deepgram_base_url_;
    if (!real_clients_) {
      seams.backends = [this](const AiSettings&, const std::optional<AccountRecording>& account) {
        // The test and the thread that calls this factory may differ, so the script and the seen
        // accounts are used under a lock.
        std::lock_guard lock(script_mutex_);
        seen_accounts_.push_back(account);
        auto stt = std::make_unique<ai::testing::FakeStt>();
        // Copied, not moved, so each analysis starts with the full script even after an earlier
        // one has used up its answers.
        stt->script = script_.stt;
        auto llm = std::make_unique<ai::testing::FakeLlm>();
        llm->answers = script_.llm;
        return AnalysisBackends{std::make_unique<GatedStt>(std::move(stt), stt_gate_), std::move(llm)};
      };
    }
    return spawn_analysis_with(st, id, std::move(settings), std::move(guard), std::move(seams));
  };
  s.spawn_deliverable_build = [this](std::shared_ptr<storage::Storage> st, JobGuard guard, AutoSendToSelf) {
    ++build_spawns_;
    // The worker keeps the gate that was set when the build was spawned; replacing `build_gate_`
    // later does not affect it. The counter rises only after the gate has opened.
    return spawn_deliverable_build_with(std::move(st), std::move(guard),
                                        [this, gate = build_gate_](std::shared_ptr<storage::Storage>, std::int64_t) {
                                          if (gate) gate->wait();
                                          ++builds_done_;
                                        });
  };
  s.auto_send_to_self = [](std::shared_ptr<storage::Storage>, std::int64_t) {};
  return s;
}

AiSettings AnalysisFixture::own_keys() const {
  return {"dg-key", "sk-key", "http://127.0.0.1:9/v1", "", "fast-model", "strong-model", "own",
          "https://srv.test", "tok"};
}

AiSettings AnalysisFixture::account(std::string server_url) const {
  // The provider keys stay filled in, so the mode alone tells the two kinds of settings apart.
  AiSettings s = own_keys();
  s.mode = "account";
  s.server_url = std::move(server_url);
  return s;
}

void AnalysisFixture::use_settings(const AiSettings& settings) {
  ASSERT_OK(save_ai_settings(*state_->storage, settings));
}

std::int64_t AnalysisFixture::add_recording(bool lesson) {
  // Static, so file names keep counting up across the tests of one process.
  static int count = 0;
  const std::string stem = (dir / fmt::format("rec{}", ++count)).string();
  storage::NewRecording row{"2026-01-05T10:00:00Z", "Zoom", "Звонок", "audio",
                            stem + "_mic.ogg", stem + "_sys.ogg", "none", lesson};
  // These bytes are not audio; the in-memory back ends answer from the script, and tests with real
  // clients overwrite the files.
  brindle_test::write_file(row.mic_path, std::string(4000, 'm'));
  brindle_test::write_file(row.sys_path, std::string(4000, 's'));
  auto id = storage::create_recording(*state_->storage, row);
  EXPECT_TRUE(id);
  EXPECT_TRUE(storage::finalize_recording(*state_->storage, *id, 60000));
  return *id;
}

std::string AnalysisFixture::recordings_dump() {
  auto rows = storage::list_recording_rows(*state_->storage);
  EXPECT_TRUE(rows);
  std::string out;
  for (const auto& r : *rows) {
    // "NULL" and -1 stand for a missing error and a missing duration, so a row from add_recording
    // without an error ends in "NULL|60000".
    out += fmt::format("{}|{}|{}|{}|{}\n", r.id, r.uuid, storage::status_word(r.status),
                       r.analysis_error.value_or("NULL"), r.duration_ms.value_or(-1));
  }
  return out;
}

namespace {
std::string ids(InFlightSet& set) {
  auto g = set.lock();
  EXPECT_TRUE(g);
  std::string out;
  // Ids 3 and 7 give "3,7", and an empty set gives an empty text.
  for (auto id : **g) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out;
}
}  // namespace

std::string AnalysisFixture::in_flight() {
  // Analyses 3 and 7 with no build give "3,7|".
  return ids(*state_->analyses_in_flight) + "|" + ids(*state_->builds_in_flight);
}

void AnalysisFixture::wait_idle() {
  // A lone "|" means that both sets are empty. When the wait runs out, the message shows the ids
  // still held.
  EXPECT_TRUE(brindle_test::eventually([&] { return in_flight() == "|"; })) << in_flight();
}

}  // namespace orchestration_test
