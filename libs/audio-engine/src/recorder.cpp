/*
 * Runs a recording as one storage row plus two worker threads, one for the microphone track and
 * one for the system track. Recorder::start makes the folder, the row and the shared flags, then
 * spawns a pipeline per track. The threads share the stop flag and the start time, while the
 * invalidate flags are per track. Recorder::stop joins the threads and writes either the duration
 * or the first error to the row.
 */
#include "brindle/audio/recorder.hpp"

#include <algorithm>

#include "brindle/clock.hpp"
#include "brindle/encoding.hpp"
#include "brindle/storage/recordings.hpp"

namespace brindle::audio {

AudioEngine::AudioEngine(std::shared_ptr<storage::Storage> storage, std::filesystem::path recordings_dir,
                         std::shared_ptr<AudioBackend> backend)
    : storage_(std::move(storage)), recordings_dir_(std::move(recordings_dir)), backend_(std::move(backend)) {}

// Hands out a copy made under the lock, so a later set_recordings_dir cannot change a path the
// caller is already using.
Result<std::filesystem::path> AudioEngine::recordings_dir() const {
  auto guard = BRINDLE_TRY_CTX(recordings_dir_.lock(), "recordings folder lock poisoned");
  return *guard;
}

// Affects later recordings only, because Recorder::start reads the folder once and builds both
// file paths from it.
Status AudioEngine::set_recordings_dir(std::filesystem::path dir) {
  auto guard = BRINDLE_TRY_CTX(recordings_dir_.lock(), "recordings folder lock poisoned");
  *guard = std::move(dir);
  return {};
}

// Makes a timestamp usable as a file name: Windows forbids colons, and without dots the extension
// is the only one left. For example 10:20:30.5Z becomes 10-20-30-5Z.
std::string track_file_stem(std::string_view start_text) {
  std::string stem(start_text);
  std::replace(stem.begin(), stem.end(), ':', '-');
  std::replace(stem.begin(), stem.end(), '.', '-');
  return stem;
}

Result<Recorder> Recorder::start(AudioEngine& engine, std::optional<std::string> source_app,
                                 std::optional<std::string> window_title, std::string mode,
                                 std::optional<std::string> mic_device_id, bool is_lesson) {
  // The sound server may not be running (yet); such a start fails clearly before it makes a row
  // that could only end in the tracks' give-up errors.
  BRINDLE_TRYV_CTX(engine.backend()->connect(), "sound server unavailable");

  const std::filesystem::path dir = BRINDLE_TRY(engine.recordings_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(os_error(ec.value()));

  const std::string started_at = BRINDLE_TRY(rfc3339_utc(std::chrono::system_clock::now()));
  const std::string stem = track_file_stem(started_at);
  const std::filesystem::path mic_path = dir / (stem + "_mic.ogg");
  const std::filesystem::path sys_path = dir / (stem + "_sys.ogg");

  storage::NewRecording row;
  row.started_at_utc = started_at;
  row.source_app = std::move(source_app);
  row.window_title = std::move(window_title);
  row.mode = std::move(mode);
  row.mic_path = path_to_text_lossy(mic_path);
  row.sys_path = path_to_text_lossy(sys_path);
  row.capture_kind = "none";
  row.is_lesson = is_lesson;
  Recorder r;
  r.storage_ = engine.storage();
  // A failure above this line leaves no row behind; from here on a failure has to be recorded in
  // the row.
  r.recording_id_ = BRINDLE_TRY(storage::create_recording(*r.storage_, row));

  // The flags are shared pointers because the threads hold copies of them, so they stay valid when
  // the Recorder is moved.
  r.stop_ = std::make_shared<std::atomic<bool>>(false);
  r.invalidate_[0] = std::make_shared<std::atomic<bool>>(false);
  r.invalidate_[1] = std::make_shared<std::atomic<bool>>(false);
  // Taken after the row exists and before any thread starts; both tracks share it.
  r.t0_ns_ = std::uint64_t(qpc_now_ns());

  std::shared_ptr<AudioBackend> backend = engine.backend();
  struct Track {
    TrackKind kind;
    std::filesystem::path path;
    std::optional<std::string> device_id;
  } tracks[] = {{TrackKind::Mic, mic_path, std::move(mic_device_id)}, {TrackKind::System, sys_path, std::nullopt}};
  for (auto& t : tracks) {
    // The closure copies the track entry and the backend pointer, since the thread outlives this
    // function's locals. The track kind doubles as the index into invalidate_.
    auto worker = Worker<Result<std::uint64_t>>::spawn(
        "", [backend, t, t0 = r.t0_ns_, stop = r.stop_, invalidate = r.invalidate_[int(t.kind)]]() {
          return run_track_pipeline(*backend, t.kind, t.path, t0, stop, invalidate, t.device_id);
        });
    if (!worker) {
      // The destructor stops what started; the row must not stay "recording" until the next launch.
      Error error = std::move(worker).error();
      (void)storage::set_recording_error(*r.storage_, r.recording_id_, error.format_chain());
      return fail(std::move(error));
    }
    r.track_threads_.push_back(std::move(*worker));
  }
  return r;
}

// The pipeline clears the flag when it sees it, so several calls before that lead to one
// reopening. The pointer is null in a moved-from Recorder.
void Recorder::invalidate_track(TrackKind kind) const {
  if (invalidate_[int(kind)]) invalidate_[int(kind)]->store(true);
}

// Drops the threads' results and leaves the row alone, unlike stop(). After stop() or a move the
// thread list is empty, so nothing is joined.
void Recorder::stop_and_join() {
  if (stop_) stop_->store(true);
  for (auto& t : track_threads_)
    if (t.joinable()) (void)t.join("track thread panicked");
}

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    // Our own threads must end before their handles are overwritten. Taking the other's stop_
    // leaves it null, so its destructor cannot stop the threads that now belong here.
    stop_and_join();
    track_threads_ = std::move(other.track_threads_);
    storage_ = std::move(other.storage_);
    stop_ = std::move(other.stop_);
    invalidate_[0] = std::move(other.invalidate_[0]);
    invalidate_[1] = std::move(other.invalidate_[1]);
    recording_id_ = other.recording_id_;
    t0_ns_ = other.t0_ns_;
  }
  return *this;
}

Recorder::~Recorder() { stop_and_join(); }

// Needs a Recorder that holds a started recording, because stop_ is used without a null check.
Result<std::uint64_t> Recorder::stop() && {
  stop_->store(true);
  std::optional<Error> first_error;
  std::uint64_t longest = 0;
  // Both threads are joined even if the first failed, so neither is still writing when the row is
  // updated. The microphone was spawned first, so its error wins if both fail.
  for (auto& t : track_threads_) {
    auto joined = t.join("track thread panicked");
    if (!joined) {
      if (!first_error) first_error = std::move(joined).error();
    } else if (!*joined) {
      if (!first_error) first_error = std::move(*joined).error();
    } else {
      longest = std::max(longest, **joined);
    }
  }
  track_threads_.clear();
  if (first_error) {
    BRINDLE_TRYV(storage::set_recording_error(*storage_, recording_id_, first_error->format_chain()));
    return fail(std::move(*first_error).context("track pipeline failed"));
  }
  // At 48 kHz a millisecond is 48 samples, and the division rounds down: 48,047 samples give 1000
  // ms. The longer track sets the duration.
  const std::uint64_t duration_ms = longest / 48;
  BRINDLE_TRYV(storage::finalize_recording(*storage_, recording_id_, std::int64_t(duration_ms)));
  return duration_ms;
}

}  // namespace brindle::audio
