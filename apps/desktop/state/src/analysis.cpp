/*
 * Starts the analysis of a recording or the build of its deliverable on a detached thread, and
 * gathers the stored results into one view. A begin function makes its checks, takes a JobGuard
 * for the id and hands it on with the work, so a second request for that id is refused until the
 * guard is dropped. The analysis thread chooses its clients by mode, runs ai::analyze_recording
 * with progress events, reports the outcome and then lets the guard go. orchestration_services
 * offers the analysis functions to the rest of the state through AppServices.
 */
#include "brindle/app/analysis.hpp"

#include <fmt/format.h>

#include <utility>

#include "brindle/ai/openai.hpp"
#include "brindle/ai/server_llm.hpp"
#include "brindle/ai/server_stt.hpp"
#include "brindle/app/ai_settings.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/transcripts.hpp"
#include "brindle/thread.hpp"

namespace brindle::app {

// Any mode other than kAccountMode is taken as working with the user's own keys, and then both are
// needed. Only the current mode's fields count: account mode with an empty server_token gives
// false even when both keys are set.
bool has_analysis_credentials(const AiSettings& s) {
  if (s.mode == kAccountMode) return !s.server_url.empty() && !s.server_token.empty();
  return !s.deepgram_key.empty() && !s.openai_key.empty();
}

// The login is required in either mode, since it is tested before the settings are read. The guard
// is taken last, so a refusal by an earlier check leaves no mark in analyses_in_flight.
Status begin_process_recording(AppState& state, std::int64_t id) {
  BRINDLE_TRYV(require_login(*state.storage));
  const std::int64_t recording = state.current_recording_id.load();
  // Only a current id above zero means a recording under way; with 0 there, no id is refused here.
  if (recording > 0 && recording == id) return fail("recording is still active; wait for it to stop");
  AiSettings settings = BRINDLE_TRY(load_ai_settings(*state.storage));
  if (!has_analysis_credentials(settings)) {
    if (settings.mode == kAccountMode) {
      return fail("не задан адрес или токен сервера — укажите их в настройках");
    }
    return fail("не заданы ключ(и) Deepgram/OpenAI — укажите их в настройках");
  }
  std::optional<JobGuard> guard = try_begin_job(state.analyses_in_flight, id);
  if (!guard) return fail("анализ этой записи уже идёт");
  return state.spawn_analysis(id, std::move(settings), std::move(*guard));
}

// Needs neither a login nor keys. Builds have a set of their own, so a build and an analysis of
// the same recording do not exclude each other.
Status begin_build_deliverable(AppState& state, std::int64_t id) {
  const std::int64_t recording = state.current_recording_id.load();
  if (recording > 0 && recording == id) return fail("запись ещё идёт — дождитесь остановки");
  std::optional<JobGuard> guard = try_begin_job(state.builds_in_flight, id);
  if (!guard) return fail("сборка этого файла уже идёт");
  return state.services.spawn_deliverable_build(state.storage, std::move(*guard),
                                                state.services.auto_send_to_self);
}

// The presence of `account`, not s.mode, decides which pair of clients is made, so the caller must
// fill it exactly in account mode. The server clients are bound to the uuid of one recording and
// cannot be reused for another.
AnalysisBackends analysis_backends(const AiSettings& s, const std::optional<AccountRecording>& account,
                                   std::string_view deepgram_base_url) {
  AnalysisBackends b;
  if (account) {
    b.stt = std::make_unique<ai::ServerSttClient>(s.server_url, s.server_token, account->uuid,
                                                  account->duration_ms);
    b.llm = std::make_unique<ai::ServerLlmClient>(s.server_url, s.server_token, account->uuid);
  } else {
    b.stt = std::make_unique<ai::DeepgramClient>(
        ai::DeepgramClient::with_base_url(s.deepgram_key, std::string(deepgram_base_url)));
    std::optional<std::string> proxy;
    // An empty proxy text is passed on as no proxy at all instead of as an empty address.
    if (!s.openai_proxy.empty()) proxy = s.openai_proxy;
    b.llm = std::make_unique<ai::OpenAiClient>(s.openai_key, s.openai_base_url, std::move(proxy));
  }
  return b;
}

namespace {

// The system's reason alone, whatever the thread starter put around it.
Error spawn_failure(const Error& error, std::string_view what) {
  // For "analysis" the added context reads "failed to spawn analysis thread"; the root cause stays
  // underneath it.
  return Error(error.root()).context(fmt::format("failed to spawn {} thread", what));
}

void send_done(AppHandle& handle, std::int64_t id, std::optional<std::string> failure, bool log_failure) {
  // Members of a braced list are initialised from left to right, so the success flag is read from
  // `failure` before its text is moved out.
  AnalysisDone done{id, !failure.has_value(), std::move(failure)};
  auto sent = handle.emit(kEventAnalysisDone, to_json(done));
  if (!sent && log_failure) {
    log_brindle(fmt::format("failed to emit analysis-done for #{}: {}", id, sent.error().format_chain()));
  }
}

// The guard goes before the settings, the storage share and the handle copy.
void release(AnalysisJob& job) {
  job.guard.reset();
  job.settings = {};
  job.storage.reset();
  job.handle.reset();
}

}  // namespace

Status spawn_analysis(AppState& state, std::int64_t id, AiSettings settings, JobGuard guard) {
  return spawn_analysis_with(state, id, std::move(settings), std::move(guard), {});
}

Status spawn_analysis_with(AppState& state, std::int64_t id, AiSettings settings, JobGuard guard,
                           AnalysisSeams seams) {
  // JobGuard cannot be copied, so a job held by value would make the thread's lambda move-only;
  // the shared pointer keeps it copyable.
  auto job = std::make_shared<AnalysisJob>();
  job->storage = state.storage;
  // When the handle cannot be copied, this returns while `guard` is still the parameter, whose
  // destruction takes the id out of the set again.
  job->handle = BRINDLE_TRY(state.copy_app_handle());
  job->settings = std::move(settings);
  job->guard.emplace(std::move(guard));
  job->id = id;
  // The body holds the only share of the job, so a thread that never starts drops the guard here.
  auto started = spawn_detached("", [job = std::move(job), seams = std::move(seams)]() {
    // The job is moved out of the shared object into the call, so release() inside the thread
    // really drops the guard and the shares.
    run_analysis_thread(std::move(*job), seams);
  });
  if (!started) return fail(spawn_failure(started.error(), "analysis"));
  return {};
}

// Without a handle the analysis runs silently. A refused emit is logged and does not stop the
// work.
void emit_analysis_progress(const std::shared_ptr<AppHandle>& handle, std::int64_t id,
                            std::string_view stage, std::uint8_t percent) {
  if (!handle) return;
  auto sent = handle->emit(kEventAnalysisProgress,
                           to_json(AnalysisProgress{id, std::string(stage), percent}));
  if (!sent) {
    log_brindle(fmt::format("failed to emit analysis-progress for #{}: {}", id, sent.error().format_chain()));
  }
}

// Owns the job for the whole run. The settings, storage and handle are used until the outcome has
// been reported, so release(job) has to stay the last step on every path.
void run_analysis_thread(AnalysisJob job, const AnalysisSeams& seams) {
  const std::int64_t id = job.id;
  std::optional<AccountRecording> account;
  // Only the server clients need the recording's uuid and duration, so with the user's own keys
  // the row is not read here.
  if (job.settings.mode == kAccountMode) {
    auto row = storage::get_recording(*job.storage, id);
    if (!row) {
      const std::string cause = row.error().format_chain();
      log_brindle(fmt::format("analysis #{} aborted — failed to load recording: {}", id, cause));
      // The cause has been logged just above, hence false: a refused emit adds no second line.
      if (job.handle) send_done(*job.handle, id, "load recording: " + cause, false);
      return release(job);
    }
    // The outer result carries a store error, the inner optional says whether the row exists; both
    // must be tested before the row is used.
    if (!*row) {
      log_brindle(fmt::format("analysis #{} aborted — recording not found for server UUID", id));
      if (job.handle) send_done(*job.handle, id, fmt::format("recording {} not found", id), false);
      return release(job);
    }
    auto uuid = Uuid::parse((*row)->uuid);
    if (!uuid) {
      // Every row gets a valid uuid when the store opens; nothing sensible can be sent.
      log_brindle("recording uuid must be valid RFC 4122 after migration 005");
      return release(job);
    }
    account = AccountRecording{*uuid, (*row)->duration_ms};
  }

  // A backend factory in the seams replaces the real clients altogether, and deepgram_base_url is
  // then not used.
  AnalysisBackends backends = seams.backends ? seams.backends(job.settings, account)
                                             : analysis_backends(job.settings, account, seams.deepgram_base_url);
  ai::AnalysisModels models{job.settings.model_fast, job.settings.model_strong};
  // The callback captures its own share of the handle and the id by value, so it does not depend
  // on `job` staying intact.
  ai::ProgressCallback progress = [handle = job.handle, id](std::string_view stage, std::uint8_t percent) {
    emit_analysis_progress(handle, id, stage, percent);
  };

  // The clients are lent by reference, so `backends` must outlive this call.
  Status outcome = ai::analyze_recording(*job.storage, *backends.stt, *backends.llm, models, id, progress,
                                         seams.retry_pause);
  std::optional<std::string> failure;
  if (!outcome) {
    failure = outcome.error().format_chain();
    log_brindle(fmt::format("analysis #{} failed: {}", id, *failure));
  }
  if (job.handle) send_done(*job.handle, id, std::move(failure), true);

  // "analysis-done" is out; only now may the recording leave the in-flight set.
  progress = nullptr;
  // The clients and models go before the guard: once the guard is dropped, a new analysis of the
  // same id may start at once, and nothing of this run should still be alive beside it.
  models = {};
  backends.stt.reset();
  backends.llm.reset();
  release(job);
}

// The storage share, the guard and the worker travel together into the thread. When it cannot
// start, they are dropped with the lambda and the id is free for another try.
Status spawn_deliverable_build_with(std::shared_ptr<storage::Storage> storage, JobGuard guard,
                                    DeliverableWorker worker) {
  struct Build {
    std::shared_ptr<storage::Storage> storage;
    std::optional<JobGuard> guard;
    DeliverableWorker worker;
  };
  auto build = std::make_shared<Build>(Build{std::move(storage), std::move(guard), std::move(worker)});
  auto started = spawn_detached("", [build = std::move(build)]() {
    Build owned = std::move(*build);
    // The id is taken from the guard itself, so the recording being built is always the one that
    // is marked.
    owned.worker(owned.storage, owned.guard->id());
    // Dropped as soon as the worker returns, before the worker object and the storage share are
    // destroyed at the end of the scope.
    owned.guard.reset();
  });
  if (!started) return fail(spawn_failure(started.error(), "deliverable build"));
  return {};
}

// Sets four members only. spawn_deliverable_build and auto_send_to_self, which
// begin_build_deliverable uses, keep whatever AppServices starts with.
AppServices orchestration_services() {
  AppServices s;
  s.require_login = [](storage::Storage& storage) { return require_login(storage); };
  // load_ai_settings is overloaded, and the lambda picks the one that takes the state.
  s.load_ai_settings = [](AppState& state) { return load_ai_settings(state); };
  s.has_analysis_credentials = has_analysis_credentials;
  s.spawn_analysis = [](AppState& state, std::int64_t id, AiSettings settings, JobGuard guard) {
    return spawn_analysis(state, id, std::move(settings), std::move(guard));
  };
  return s;
}

// Only a missing row or a failed read is an error. Without a report the view keeps its initial
// report_json and template_key, so a recording not yet analysed still gives a view with its
// status.
Result<AnalysisView> load_analysis_view(storage::Storage& storage, std::int64_t id) {
  auto row = BRINDLE_TRY(storage::get_recording(storage, id));
  if (!row) return fail(fmt::format("запись {} не найдена", id));
  auto report = BRINDLE_TRY(storage::get_report(storage, id));
  auto segments = BRINDLE_TRY(storage::list_segments(storage, id));
  auto commitments = BRINDLE_TRY(storage::list_commitments(storage, id));
  AnalysisView view;
  view.status = std::string(storage::status_word(row->status));
  if (report) {
    view.report_json = std::move(report->report_json);
    view.template_key = std::move(report->template_key);
  }
  view.segments = std::move(segments);
  view.commitments = std::move(commitments);
  view.analysis_error = std::move(row->analysis_error);
  return view;
}

Result<AnalysisView> load_analysis_view(AppState& state, std::int64_t id) {
  return load_analysis_view(*state.storage, id);
}

}  // namespace brindle::app
