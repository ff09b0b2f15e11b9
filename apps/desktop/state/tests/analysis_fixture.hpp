#pragma once
// A state whose analyses run the real pipeline on in-memory back ends (or, when a test asks, the
// real clients chosen by mode), whose builds run a stub worker, and whose events a recording
// handle keeps.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/analysis.hpp"
#include "brindle/app/app_state.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle_test/fake_backends.hpp"
#include "state_fixture.hpp"

namespace orchestration_test {

// What the in-memory back ends of the next analyses answer.
struct BackendScript {
  std::map<std::string, std::deque<brindle::Result<std::vector<brindle::ai::Seg>>>> stt;
  std::deque<brindle::Result<nlohmann::json>> llm;
};

// A speech back end that waits at a gate before each answer, so a test can hold an analysis.
class GatedStt final : public brindle::ai::SttBackend {
 public:
  GatedStt(std::unique_ptr<brindle::ai::SttBackend> inner, std::shared_ptr<state_test::Latch> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}
  brindle::Result<std::vector<brindle::ai::Seg>> transcribe(std::span<const std::uint8_t> ogg,
                                                           std::string_view prefix) override {
    if (gate_) gate_->wait();
    return inner_->transcribe(ogg, prefix);
  }
  brindle::Status verify() override { return {}; }

 private:
  std::unique_ptr<brindle::ai::SttBackend> inner_;
  std::shared_ptr<state_test::Latch> gate_;
};

class AnalysisFixture : public state_test::StateFixture {
 public:
  void SetUp() override;
  void TearDown() override;

  brindle::app::AppServices services();
  // The settings an analysis in own-keys mode needs, signed in.
  brindle::app::AiSettings own_keys() const;
  brindle::app::AiSettings account(std::string server_url = "https://srv.test") const;
  void use_settings(const brindle::app::AiSettings& settings);

  // A finalized recording whose two track files exist; returns its id.
  std::int64_t add_recording(bool lesson = false);
  std::string recordings_dump();
  // Both in-flight sets as "analyses|builds", ids joined by ",".
  std::string in_flight();
  // Waits until neither set holds an id (every thread has let its mark go).
  void wait_idle();

  std::shared_ptr<brindle::app::AppState> state_;
  std::shared_ptr<brindle::app::testing::RecordingAppHandle> handle_ =
      std::make_shared<brindle::app::testing::RecordingAppHandle>();

  // The analysis thread's seams; by default in-memory back ends following `script_`.
  std::mutex script_mutex_;
  BackendScript script_;
  std::shared_ptr<state_test::Latch> stt_gate_;  // set: analyses wait at it
  bool real_clients_ = false;
  std::string deepgram_base_url_ = "http://127.0.0.1:9";
  std::vector<std::optional<brindle::app::AccountRecording>> seen_accounts_;

  // The build thread's worker; by default it waits at `build_gate_` when that is set.
  std::shared_ptr<state_test::Latch> build_gate_;
  std::atomic<int> builds_done_{0};
  std::atomic<int> analysis_spawns_{0};
  std::atomic<int> build_spawns_{0};
};

}  // namespace orchestration_test
