#pragma once
// Starting and reporting the analysis of a recording, admitting deliverable builds, and the
// analysis view of one recording.
//
// An admitted job owns its recording's in-flight mark (a JobGuard) on a thread of its own; the
// analysis thread sends "analysis-done" before it lets the mark go.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brindle/ai/backends.hpp"
#include "brindle/ai/deepgram.hpp"
#include "brindle/ai/pipeline.hpp"
#include "brindle/app/app_handle.hpp"
#include "brindle/app/app_state.hpp"
#include "brindle/app/records.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle/uuid.hpp"

namespace brindle::app {

inline constexpr std::string_view kEventAnalysisProgress = "analysis-progress";
inline constexpr std::string_view kEventAnalysisDone = "analysis-done";

// Mode "account" (exactly) needs server_url and server_token, any other mode both own keys; a
// value of blanks counts as present.
bool has_analysis_credentials(const AiSettings& settings);

// The admission of "process_recording": sign-in, not the recording being recorded, settings,
// credentials, no analysis of the id running; then the analysis thread is started. A refusal
// changes nothing.
Status begin_process_recording(AppState& state, std::int64_t id);

// The admission of "build_deliverable": not the recording being recorded, no build of the id
// running; then the build thread is started.
Status begin_build_deliverable(AppState& state, std::int64_t id);

// What an account-mode analysis tells the account server about its recording.
struct AccountRecording {
  Uuid uuid;
  std::optional<std::int64_t> duration_ms;
};

struct AnalysisBackends {
  std::unique_ptr<ai::SttBackend> stt;
  std::unique_ptr<ai::LlmBackend> llm;
};

// Test seams of the analysis thread; the defaults are the production choices.
struct AnalysisSeams {
  std::string deepgram_base_url{ai::DeepgramClient::kBaseUrl};
  // Replaces the back ends chosen by mode (the row is still read in account mode).
  std::function<AnalysisBackends(const AiSettings&, const std::optional<AccountRecording>&)> backends;
  ai::RetryPause retry_pause = ai::sleep_for_retry;
};

// Account mode: the account server's speech and language clients for the recording; any other
// mode: Deepgram and the OpenAI-compatible API (through openai_proxy when it is not empty).
AnalysisBackends analysis_backends(const AiSettings& settings,
                                   const std::optional<AccountRecording>& account,
                                   std::string_view deepgram_base_url = ai::DeepgramClient::kBaseUrl);

// Everything an analysis thread owns for its whole life.
struct AnalysisJob {
  std::shared_ptr<AppHandle> handle;  // none: no events
  AiSettings settings;
  std::optional<JobGuard> guard;
  std::shared_ptr<storage::Storage> storage;
  std::int64_t id = 0;
};

// The implementation behind AppState::spawn_analysis: copies the handle, starts the thread. A
// thread that cannot start releases the guard first and gives
// "failed to spawn analysis thread: {cause}".
Status spawn_analysis(AppState& state, std::int64_t id, AiSettings settings, JobGuard guard);
Status spawn_analysis_with(AppState& state, std::int64_t id, AiSettings settings, JobGuard guard,
                           AnalysisSeams seams);

// The analysis thread's body: back ends by mode, the pipeline, "analysis-done", then releases
// what it owns in a fixed order (back ends, the guard, the rest).
void run_analysis_thread(AnalysisJob job, const AnalysisSeams& seams = {});

// "analysis-progress" for the recording; without a handle nothing is sent, a failed send is
// logged and otherwise ignored.
void emit_analysis_progress(const std::shared_ptr<AppHandle>& handle, std::int64_t id,
                            std::string_view stage, std::uint8_t percent);

// What the build thread runs for a recording (the build and the send to oneself after it).
using DeliverableWorker = std::function<void(std::shared_ptr<storage::Storage>, std::int64_t)>;

// Starts the build thread, which owns the storage share and the guard and releases the guard
// when the worker has returned. A thread that cannot start releases the guard first and gives
// "failed to spawn deliverable build thread: {cause}".
Status spawn_deliverable_build_with(std::shared_ptr<storage::Storage> storage, JobGuard guard,
                                    DeliverableWorker worker);

// The record entries this module implements (require_login, load_ai_settings,
// has_analysis_credentials, spawn_analysis); the deliverable build and the send to oneself are
// left for their owners to fill in.
AppServices orchestration_services();

// "get_analysis": the recording's status, report, transcript and commitments, each read in its
// own store operation; the first failure ends it.
Result<AnalysisView> load_analysis_view(AppState& state, std::int64_t id);
Result<AnalysisView> load_analysis_view(storage::Storage& storage, std::int64_t id);

}  // namespace brindle::app
