#pragma once
// The one application state: created once at start-up, shared by every command body, worker
// thread and callback, and never torn down (threads still running at exit end with the process).
//
// Lock order, checked by the ranks of the poisonable mutexes in debug builds: a lock may be taken
// only while every lock the thread holds has a lower rank. recording_lifecycle (0) is outermost,
// active_recording (1) is taken with nothing held but it, waveform_worker_lock (2) below them;
// every other lock (the slots, waveform_control, app_handle, the in-flight sets, the store's
// lock, the recordings folder lock) is a leaf, inside which nothing is taken.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brindle/app/app_handle.hpp"
#include "brindle/app/job_guard.hpp"
#include "brindle/app/records.hpp"
#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/recorder.hpp"
#include "brindle/channel.hpp"
#include "brindle/error.hpp"
#include "brindle/poison_mutex.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/idle_preview.hpp"
#include "brindle/video/recorder.hpp"

namespace brindle::app {

inline constexpr std::chrono::milliseconds kMaintenanceBudget{5000};
inline constexpr std::uint64_t kStartupProbeSeconds = 3;
inline constexpr std::size_t kMaxCancelledWaveforms = 64;

// The running recording, as the active_recording slot holds it.
struct ActiveRecording {
  audio::Recorder recorder;
  std::optional<video::VideoRecorder> video;
  std::optional<std::filesystem::path> video_path;  // present exactly when `video` is
  std::int64_t id = 0;
};

// The running microphone meter: its stop flag (the thread holds the other reference) and thread.
struct MicLevelSession {
  std::shared_ptr<std::atomic<bool>> stop;
  Worker<void> thread;
};

// Waveform request bookkeeping.
struct WaveformControl {
  std::optional<std::uint64_t> active;  // the admitted request that has not finished
  std::deque<std::uint64_t> cancelled;  // cancelled before admission, oldest first, no id twice
};

class AppState;

// The send to oneself after a build; handed on to the build worker, which has no AppState.
using AutoSendToSelf = std::function<void(std::shared_ptr<storage::Storage>, std::int64_t)>;

// The services of the analysis orchestration, delivery and account that recording control calls.
struct AppServices {
  // Nothing, or "нужна регистрация — войдите через Telegram" / the read error.
  std::function<Status(storage::Storage&)> require_login;
  std::function<Result<AiSettings>(AppState&)> load_ai_settings;
  std::function<bool(const AiSettings&)> has_analysis_credentials;
  // Start a thread that owns the guard for the whole work; fail when it cannot start.
  std::function<Status(AppState&, std::int64_t, AiSettings, JobGuard)> spawn_analysis;
  std::function<Status(std::shared_ptr<storage::Storage>, JobGuard, AutoSendToSelf)> spawn_deliverable_build;
  // Runs on the caller's thread, never reports a failure.
  AutoSendToSelf auto_send_to_self;
};

// The maintenance thread's body: its own storage handle and the signal to send when done.
using MaintenanceBody = std::function<void(std::shared_ptr<storage::Storage>, Sender<Unit>)>;

// What the state runs on; empty members take the real thing. Tests put simulations here.
struct AppSeams {
  std::function<std::int64_t()> recording_clock;  // qpc_now_ns
  video::VideoSeams video;                        // the video recorder's
  video::VideoSeams preview;                      // the idle preview's
  MaintenanceBody maintenance;                    // startup_maintenance
  std::chrono::milliseconds maintenance_budget = kMaintenanceBudget;
};

// What AppState::init is given besides the data folder.
struct AppStateInit {
  std::shared_ptr<audio::AudioBackend> audio_backend;  // empty: audio::pulse_backend()
  AppServices services;
  AppSeams seams;
};

class AppState {
 public:
  // Creates the data folder (0700, with its parents), opens "brindle.db", recovers interrupted
  // rows, starts the maintenance thread and waits for it at most the budget, and chooses the
  // recordings folder. Errors of the folder, the store and the recovery are returned unchanged;
  // a maintenance thread that cannot start gives "failed to spawn thread: {}". The state is never
  // destroyed, even when the last reference goes.
  static Result<std::shared_ptr<AppState>> init(const std::filesystem::path& data_dir, AppStateInit setup = {});

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Stores the shell's handle, dropping any earlier one. A poisoned slot throws Panic.
  void set_app_handle(std::shared_ptr<AppHandle> handle);
  // A copy of the stored handle (null when none is stored); fails when the slot is poisoned.
  Result<std::shared_ptr<AppHandle>> copy_app_handle();

  // Cancels whatever waveform computation runs or waits: the generation moves first, then
  // `active` is cleared. A poisoned waveform_control throws Panic after the generation moved.
  void cancel_active_waveform();
  // "cancel_recording_waveform": an active request is cancelled through the generation, any other
  // id remembered (the newest 64) so its request is refused at admission; 0 is ignored. A
  // poisoned waveform_control throws Panic.
  void cancel_waveform_request(std::uint64_t request_id);

  // Forwards to the analysis service.
  Status spawn_analysis(std::int64_t id, AiSettings settings, JobGuard guard);

  // The idle preview (live_preview.cpp). Called under the recording-lifecycle lock. A start
  // replaces a running preview, joining its threads first; it refuses while a recording runs.
  // Poisoned slots: start fails with "{field} lock poisoned", stop throws Panic.
  Status start_preview(std::string source_id);
  void stop_preview();
  // Switches the running recording's preview from its next frame; nothing without a video.
  // A poisoned active_recording throws Panic.
  void set_recording_preview_enabled(bool enabled);

  // The microphone meter (mic_level.cpp). Called under the recording-lifecycle lock. A start
  // stops a running meter first and reads "mic_device_id" anew; it refuses while a recording
  // runs. The stop joins the thread holding mic_level_session; a poisoned slot throws Panic.
  Status start_mic_level();
  void stop_mic_level();

  // The fields, in the order init builds them.
  const std::filesystem::path default_recordings_dir;
  audio::AudioEngine audio_engine;
  const std::shared_ptr<storage::Storage> storage;
  const std::shared_ptr<InFlightSet> builds_in_flight;
  const std::shared_ptr<InFlightSet> analyses_in_flight;
  const std::shared_ptr<PoisonMutex<Unit>> waveform_worker_lock;
  const std::shared_ptr<std::atomic<std::uint64_t>> waveform_generation;
  const std::shared_ptr<PoisonMutex<WaveformControl>> waveform_control;
  PoisonMutex<std::optional<ActiveRecording>> active_recording;
  std::atomic<std::int64_t> current_recording_id{0};
  PoisonMutex<std::shared_ptr<AppHandle>> app_handle;
  PoisonMutex<std::optional<video::IdlePreviewSession>> preview_session;
  PoisonMutex<std::optional<MicLevelSession>> mic_level_session;
  PoisonMutex<Unit> recording_lifecycle;
  std::atomic<bool> exiting{false};

  // What init was given.
  const AppServices services;
  const AppSeams seams;

 private:
  // stop_mic_level with the poisoned slot as an error, for the start, which has an error result.
  Status stop_mic_level_checked();

  AppState(std::filesystem::path default_dir, std::shared_ptr<storage::Storage> storage,
           std::filesystem::path recordings_dir, std::shared_ptr<audio::AudioBackend> backend, AppServices services,
           AppSeams seams);
};

}  // namespace brindle::app
