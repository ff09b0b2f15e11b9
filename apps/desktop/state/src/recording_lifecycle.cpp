/*
 * Takes a recording from its start through its stop to the work that follows. Starting opens the
 * audio recorder, whose row id ties together what is stored later, adds video for screen and
 * window captures, and places both in active_recording. Stopping empties that slot, then ends
 * video before audio. After an automatic finish a usable video leads to a deliverable build, its
 * absence to a delayed send, and analysis may follow. Failures to store details on the row are
 * logged and do not end the recording.
 */
#include "brindle/app/recording_lifecycle.hpp"

#include <fmt/format.h>

#include <thread>
#include <utility>

#include "brindle/app/lifecycle_guard.hpp"
#include "brindle/app/live_preview.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/recording_settings.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/scene_marks.hpp"
#include "brindle/text.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/deliverable.hpp"

namespace brindle::app {

namespace {

constexpr std::string_view kMicSuffix = "_mic.ogg";
// Stored times are milliseconds; the video engine speaks 100-ns units.
constexpr std::int64_t kUnitsPerMs = 10'000;

void log_failure(std::string_view what, std::int64_t id, const Error& error) {
  log_brindle(fmt::format("{} #{}: {}", what, id, error.format_chain()));
}

// Step 13 of the start: the video recorder, or nothing with the reason on the row.
std::optional<video::VideoRecorder> start_video(AppState& state, std::int64_t id, const CaptureRequest& request,
                                                std::optional<std::filesystem::path>& video_path, std::int64_t origin) {
  storage::Storage& store = *state.storage;
  // A missing source does not fail the start: sound goes on being recorded, and the row says why
  // there is no video.
  if (!request.source_id) {
    persist_video_error(store, id, kMissingSourceId);
    return std::nullopt;
  }
  video::FrameCallback on_preview;
  {
    auto handle = state.copy_app_handle();
    // Only a failed copy is a panic. An empty handle is accepted and means recording without
    // preview frames.
    if (!handle) throw Panic(handle.error().format_chain());
    if (*handle) on_preview = preview_frame_callback(std::move(*handle));
  }
  // The video's name is derived from the mic path, which is read here from the row the audio
  // recorder belongs to.
  auto row = storage::get_recording(store, id);
  if (!row) {
    persist_video_error(store, id, row.error().format_chain());
    return std::nullopt;
  }
  if (!*row) {
    persist_video_error(store, id, kRowVanished);
    return std::nullopt;
  }
  std::filesystem::path path = video_path_for((*row)->mic_path);
  auto started = video::VideoRecorder::start(*request.source_id, path, origin,
                                             scene_mark_callback(state.storage, id),
                                             immediate_video_error_callback(state.storage, id), std::move(on_preview),
                                             state.seams.video);
  if (!started) {
    persist_video_error(store, id, started.error().format_chain());
    return std::nullopt;
  }
  // Set only once the video recorder runs, so a failed start leaves the caller with neither a
  // recorder nor a path.
  video_path = std::move(path);
  return std::move(*started);
}

}  // namespace

// "a/7_mic.ogg" gives "a/7", from which the video becomes "a/7_video.mp4". A path without the
// suffix is kept whole, extension included, so "a/7.ogg" leads to "a/7.ogg_video.mp4".
std::string recording_file_base(std::string_view mic_path) {
  if (mic_path.ends_with(kMicSuffix)) mic_path.remove_suffix(kMicSuffix.size());
  return std::string(mic_path);
}

std::string video_path_for(std::string_view mic_path) { return recording_file_base(mic_path) + "_video.mp4"; }

std::string deliverable_path_for(std::string_view mic_path, bool has_video) {
  return recording_file_base(mic_path) + (has_video ? "_deliverable.mp4" : "_deliverable.m4a");
}

// Stores the reason together with no video path. It returns nothing: a failed write is logged, so
// the start can go on with sound alone.
void persist_video_error(storage::Storage& storage, std::int64_t id, std::string_view text) {
  if (auto stored = storage::set_video(storage, id, std::nullopt, std::string(text)); !stored) {
    log_failure("failed to persist video_error for", id, stored.error());
  }
}

// The callback owns a share of the storage, so it stays usable for as long as the recorder keeps
// it. A mark that cannot be stored is logged and lost.
video::SceneCallback scene_mark_callback(std::shared_ptr<storage::Storage> storage, std::int64_t id) {
  return [storage = std::move(storage), id](std::uint64_t ms) {
    if (auto added = storage::add_scene_mark(*storage, id, static_cast<std::int64_t>(ms)); !added) {
      log_failure("failed to add scene mark for", id, added.error());
    }
  };
}

// Stores an error as soon as the recorder reports it, without waiting for the stop.
// finish_recording later calls set_video again with the final outcome.
video::VideoErrorCallback immediate_video_error_callback(std::shared_ptr<storage::Storage> storage, std::int64_t id) {
  return [storage = std::move(storage), id](std::string text) {
    if (auto stored = storage::set_video(*storage, id, std::nullopt, std::move(text)); !stored) {
      log_failure("failed to persist immediate video_error for", id, stored.error());
    }
  };
}

// The active_recording lock is held to the end, so no other start or stop can come between the
// check for a running recording and the filling of the slot. The result is the id of the new row.
Result<std::int64_t> AppState::start_recording(std::optional<CaptureRequest> request) {
  if (services.require_login) BRINDLE_TRYV(services.require_login(*storage));

  auto slot = active_recording.lock();
  if (!slot) throw Panic("active_recording lock poisoned");
  if (**slot) return fail(kAlreadyRecording);

  // Their threads are joined before the recorder opens the devices they held.
  stop_preview();
  stop_mic_level();

  // Without a request only sound is recorded: the kind is "none", with no source and no title.
  CaptureRequest capture = request.value_or(CaptureRequest{"none", std::nullopt, std::nullopt});
  // Read before the audio recorder opens. start_video later hands this same value to the video
  // recorder as its origin, rather than the moment at which video begins.
  const std::int64_t origin = seams.recording_clock();

  std::optional<std::string> title;
  // A title of nothing but blanks counts as no title.
  if (capture.title) {
    std::string_view trimmed = trim(*capture.title);
    if (!trimmed.empty()) title = std::string(trimmed);
  }
  // Settings that cannot be read do not stop the recording: the microphone stays unset and lesson
  // mode is off.
  std::optional<std::string> mic;
  if (auto stored = load_mic_device(*storage)) mic = std::move(*stored);
  bool lesson = load_lesson_mode(*storage).value_or(false);

  // A failure here returns with the slot still empty and current_recording_id untouched, but the
  // preview and the meter stay stopped.
  auto recorder = BRINDLE_TRY(audio::Recorder::start(audio_engine, std::nullopt, std::move(title), "cloud",
                                                     std::move(mic), lesson));
  const std::int64_t id = recorder.recording_id();
  // Set before the slot is filled, so the id is already visible while video is still starting. The
  // catch below puts it back to 0.
  current_recording_id.store(id);

  // The recorder is running from here on, and pending owns it until the slot does. By pending the
  // catch can tell whether there is still a recording to finish.
  std::optional<ActiveRecording> pending(ActiveRecording{std::move(recorder), std::nullopt, std::nullopt, id});
  try {
    if (auto stored = storage::set_capture_kind(*storage, id, capture.kind); !stored) {
      log_failure("failed to persist capture_kind for", id, stored.error());
    }
    if (capture.kind == "screen" || capture.kind == "window") {
      pending->video = start_video(*this, id, capture, pending->video_path, origin);
    }
    **slot = std::exchange(pending, std::nullopt);
  } catch (...) {
    // An internal failure must not leave a recording nobody can stop: finish it quietly.
    if (pending) {
      // Passing false for automatic stops the recorders but starts no build, send or analysis. An
      // exception from this finish is swallowed so that the first one is the one rethrown.
      try {
        if (auto finished = finish_recording(*this, std::move(*pending), false); !finished) {
          log_failure("failed to finish recording after an internal failure of its start for", id, finished.error());
        }
      } catch (...) {
      }
    }
    current_recording_id.store(0);
    throw;
  }
  return id;
}

Status AppState::stop_recording() {
  std::optional<ActiveRecording> taken;
  {
    // The lock covers only the taking. Finishing can be slow and runs without it, while a second
    // stop already finds the slot empty and gets kNotRecording.
    auto slot = active_recording.lock();
    if (!slot) throw Panic("active_recording lock poisoned");
    taken = std::exchange(**slot, std::nullopt);
  }
  if (!taken) return fail(kNotRecording);
  Status finished;
  try {
    finished = finish_recording(*this, std::move(*taken), true);
  } catch (...) {
    current_recording_id.store(0);
    throw;
  }
  // Lock-free readers see the id until finishing has ended.
  current_recording_id.store(0);
  return finished;
}

// Consumes the recording, stops its recorders and then decides on follow-up work, which needs
// automatic to be true. An error from stopping the audio, or from starting a build or a send,
// returns at once, so the later steps, analysis included, are not tried.
Status finish_recording(AppState& state, ActiveRecording active, bool automatic) {
  storage::Storage& store = *state.storage;
  const std::int64_t id = active.id;

  bool usable_video = false;
  if (active.video) {
    video::VideoOutcome outcome = std::move(*active.video).stop();
    active.video.reset();
    // Whole-number division drops the part below a millisecond: 12'345'678 units are stored as
    // 1'234 ms. Without a first frame nothing is stored.
    if (outcome.first_pts) {
      if (auto stored = storage::set_video_first_pts_ms(store, id, *outcome.first_pts / kUnitsPerMs); !stored) {
        log_failure("failed to persist video first pts for", id, stored.error());
      }
    }
    Status stored;
    // With an error the row gets the text and no path, and the steps below treat the recording as
    // one without video.
    if (outcome.error) {
      stored = storage::set_video(store, id, std::nullopt, outcome.error);
    } else {
      // A video without a frame still counts: the build says what is wrong with it.
      usable_video = true;
      std::optional<std::string> path;
      if (active.video_path) path = active.video_path->string();
      stored = storage::set_video(store, id, path, std::nullopt);
    }
    if (!stored) log_failure("failed to persist video result for", id, stored.error());
  }

  // The video result is already on the row here, so it is kept even when stopping the audio fails
  // and ends the function.
  if (auto stopped = std::move(active.recorder).stop(); !stopped) return fail(std::move(stopped).error());

  // `exiting` is read afresh at each decision: an exit under way switches off what follows.
  const AppServices& services = state.services;
  if (usable_video) {
    if (automatic && !state.exiting.load()) {
      // The guard marks this id as being built and moves into the build, so the mark lasts beyond
      // this call. While another job holds the id, no guard is given and no second build starts.
      if (auto guard = try_begin_job(state.builds_in_flight, id)) {
        if (!services.spawn_deliverable_build) return fail("deliverable build service is not configured");
        BRINDLE_TRYV(services.spawn_deliverable_build(state.storage, std::move(*guard), services.auto_send_to_self));
      } else {
        log_brindle(fmt::format("auto-build for #{}: build already in progress, skipping", id));
      }
    } else {
      log_brindle(fmt::format("#{}: deliverable не собран — соберите из библиотеки", id));
    }
  } else if (automatic && !state.exiting.load()) {
    // No build will do the sending, so it gets its own thread. That thread is detached and can
    // outlast this call, so it captures a share of the storage and a copy of the send function,
    // never a reference to the state.
    auto started = spawn_detached("", [storage = state.storage, id, send = services.auto_send_to_self]() {
      delayed_auto_send(storage, id, send);
    });
    if (!started) return fail(Error(started.error().root()).context("failed to spawn delayed auto-send thread"));
  }
  if (!automatic || state.exiting.load()) return {};

  // Analysis is an optional extra: a missing service, unreadable settings or absent credentials
  // end the finish as a success.
  if (!services.load_ai_settings) return {};
  auto settings = services.load_ai_settings(state);
  if (!settings) return {};
  if (!services.has_analysis_credentials || !services.has_analysis_credentials(*settings)) return {};
  auto guard = try_begin_job(state.analyses_in_flight, id);
  if (!guard) {
    log_brindle(fmt::format("auto-trigger analysis for #{}: analysis already in progress, skipping", id));
    return {};
  }
  return state.spawn_analysis(id, std::move(*settings), std::move(*guard));
}

// Builds the file and then calls the send function, also when the build or the storing of its path
// failed. Only a row that cannot be loaded or no longer exists ends the work without a send.
void build_deliverable_worker(std::shared_ptr<storage::Storage> storage, std::int64_t id,
                              const AutoSendToSelf& auto_send_to_self) {
  auto row = storage::get_recording(*storage, id);
  if (!row) {
    log_brindle(fmt::format("deliverable build #{}: failed to load row: {}", id, row.error().format_chain()));
    return;
  }
  if (!*row) {
    log_brindle(fmt::format("deliverable build #{}: row vanished", id));
    return;
  }
  const storage::Recording& rec = **row;
  std::string output = deliverable_path_for(rec.mic_path, rec.video_path.has_value());
  // Turns stored milliseconds back into engine units, so 1'234 ms become 12'340'000. A row without
  // a first frame time gives an offset of 0.
  std::int64_t offset = rec.video_first_pts_ms.value_or(0) * kUnitsPerMs;
  std::optional<std::filesystem::path> video;
  if (rec.video_path) video = *rec.video_path;
  if (auto built = video::write_deliverable(video, rec.mic_path, rec.sys_path, output, offset); !built) {
    log_failure("deliverable build", id, built.error());
  } else if (auto stored = storage::set_deliverable_path(*storage, id, output); !stored) {
    log_brindle(fmt::format("deliverable build #{}: built but failed to persist path: {}", id,
                            stored.error().format_chain()));
  }
  if (auto_send_to_self) auto_send_to_self(storage, id);
}

// Blocks for the whole of kDelayedAutoSend, so it belongs on a thread of its own.
void delayed_auto_send(std::shared_ptr<storage::Storage> storage, std::int64_t id,
                       const AutoSendToSelf& auto_send_to_self) {
  std::this_thread::sleep_for(kDelayedAutoSend);
  if (auto_send_to_self) auto_send_to_self(std::move(storage), id);
}

// The waveform is cancelled inside the guard and before the recorder starts. Its cancellation
// stands even if the start is then refused.
Result<std::int64_t> start_recording_body(AppState& state, std::optional<CaptureRequest> request) {
  return with_recording_lifecycle(state, true, [&]() -> Result<std::int64_t> {
    state.cancel_active_waveform();
    return state.start_recording(std::move(request));
  });
}

Status stop_recording_body(AppState& state) {
  return with_recording_lifecycle(state, false, [&]() -> Status { return state.stop_recording(); });
}

}  // namespace brindle::app
