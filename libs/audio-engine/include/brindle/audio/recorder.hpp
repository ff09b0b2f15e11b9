#pragma once
// The audio recorder: one call as two mono Ogg/Opus tracks (the microphone and the loopback of
// the system's output), each kept by a pipeline thread of its own that rides out device loss.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/audio/audio_backend.hpp"
#include "brindle/audio/capture.hpp"
#include "brindle/audio/track_kind.hpp"
#include "brindle/error.hpp"
#include "brindle/poison_mutex.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle/thread.hpp"

namespace brindle::audio {

// Consecutive failed device attempts a track rides out; the next one gives up.
inline constexpr std::uint32_t kFailureBudget = 10;

// The long-lived handle of the application state: the store, the folder new recordings go to,
// and the sound system they are captured from.
class AudioEngine {
 public:
  AudioEngine(std::shared_ptr<storage::Storage> storage, std::filesystem::path recordings_dir,
              std::shared_ptr<AudioBackend> backend);

  // A copy of the current folder; fails only when the folder's lock is poisoned.
  Result<std::filesystem::path> recordings_dir() const;
  // A recording already running keeps the paths it was started with.
  Status set_recordings_dir(std::filesystem::path dir);

  const std::shared_ptr<storage::Storage>& storage() const { return storage_; }
  const std::shared_ptr<AudioBackend>& backend() const { return backend_; }

 private:
  std::shared_ptr<storage::Storage> storage_;
  mutable PoisonMutex<std::filesystem::path> recordings_dir_;
  std::shared_ptr<AudioBackend> backend_;
};

class Recorder {
 public:
  // Creates the folder, names both track files after the start time, inserts the recordings row
  // and starts the Mic and System pipelines. An absent or empty mic_device_id means the default
  // microphone. Fails at once, before anything is made, when the sound server is unreachable; a
  // failure after the row exists marks the row "error" with it.
  static Result<Recorder> start(AudioEngine& engine, std::optional<std::string> source_app,
                                std::optional<std::string> window_title, std::string mode,
                                std::optional<std::string> mic_device_id, bool is_lesson);

  Recorder(Recorder&&) noexcept = default;
  // The recorder replaced is stopped and joined first, as by the destructor.
  Recorder& operator=(Recorder&& other) noexcept;
  // A recorder dropped without stop still stops and joins its tracks (its row stays "recording").
  ~Recorder();

  // Stops and joins both tracks (Mic first), then marks the row "finalized" with the duration of
  // the longer track in milliseconds, or "error" with the first track error, which is returned
  // under "track pipeline failed".
  Result<std::uint64_t> stop() &&;

  // Asks one track to reopen its device (after a default-device change); never blocks.
  void invalidate_track(TrackKind kind) const;

  std::int64_t recording_id() const { return recording_id_; }
  // The recording clock reading both tracks are timed from.
  std::uint64_t t0_ns() const { return t0_ns_; }

 private:
  Recorder() = default;
  void stop_and_join();

  std::vector<Worker<Result<std::uint64_t>>> track_threads_;
  std::shared_ptr<storage::Storage> storage_;
  StopFlag stop_;
  StopFlag invalidate_[2];
  std::int64_t recording_id_ = 0;
  std::uint64_t t0_ns_ = 0;
};

// The body of a track thread: writes the track file from a succession of capture attempts and
// returns the real sample count, or the error that ended the track.
Result<std::uint64_t> run_track_pipeline(AudioBackend& backend, TrackKind kind, const std::filesystem::path& path,
                                         std::uint64_t t0_ns, StopFlag stop, StopFlag invalidate,
                                         std::optional<std::string> device_id);

// "2025-03-07T09:41:05.5234567Z" -> "2025-03-07T09-41-05-5234567Z": the start text with ':' and '.'
// replaced, the stem of both track file names.
std::string track_file_stem(std::string_view start_text);

}  // namespace brindle::audio
