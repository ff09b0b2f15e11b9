#pragma once
// Finishing a recording and the work that follows it: storing the video's outcome, finalising
// the audio, the automatic deliverable build, the delayed send to oneself and the analysis; the
// callbacks a running video recording calls; the guarded bodies of the start and stop commands.
// AppState::start_recording and AppState::stop_recording are declared with the state.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "brindle/app/app_state.hpp"
#include "brindle/app/records.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle/video/callbacks.hpp"

namespace brindle::app {

inline constexpr const char* kAlreadyRecording = "already recording";
inline constexpr const char* kNotRecording = "not recording";
inline constexpr const char* kMissingSourceId = "missing source_id for capture kind";
inline constexpr const char* kRowVanished = "recording row vanished right after creation";
inline constexpr std::chrono::milliseconds kDelayedAutoSend{400};

// The microphone path without its final "_mic.ogg"; the whole path when it does not end so.
std::string recording_file_base(std::string_view mic_path);
// "{base}_video.mp4".
std::string video_path_for(std::string_view mic_path);
// "{base}_deliverable.mp4" with a video, "{base}_deliverable.m4a" without.
std::string deliverable_path_for(std::string_view mic_path, bool has_video);

// Stores the text as the row's video error with no video path; a failure is only logged.
void persist_video_error(storage::Storage& storage, std::int64_t id, std::string_view text);

// The callbacks of a running video recording; each owns its storage share.
video::SceneCallback scene_mark_callback(std::shared_ptr<storage::Storage> storage, std::int64_t id);
video::VideoErrorCallback immediate_video_error_callback(std::shared_ptr<storage::Storage> storage, std::int64_t id);

// Stops the video (storing its first time and result), then the audio, which finalises the row.
// A failed audio stop is returned and nothing follows. With `automatic` on and no exit under way
// the follow-ups start; a follow-up thread that cannot start ends finishing with its error and
// the later ones are not started. Holds no slot; does not touch current_recording_id.
Status finish_recording(AppState& state, ActiveRecording active, bool automatic);

// The build thread's body: builds "{base}_deliverable.{mp4|m4a}" from the row's files, stores
// its path, then sends the recording to oneself after a failed build as after a good one. The
// thread that runs it owns the recording's mark in builds_in_flight.
void build_deliverable_worker(std::shared_ptr<storage::Storage> storage, std::int64_t id,
                              const AutoSendToSelf& auto_send_to_self);

// The send to oneself of a recording without a usable video, after a short pause.
void delayed_auto_send(std::shared_ptr<storage::Storage> storage, std::int64_t id,
                       const AutoSendToSelf& auto_send_to_self);

// The command bodies: the start cancels the active waveform request first, under the guard.
Result<std::int64_t> start_recording_body(AppState& state, std::optional<CaptureRequest> request);
Status stop_recording_body(AppState& state);

}  // namespace brindle::app
