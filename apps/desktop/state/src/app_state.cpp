/*
 * Brings up the application state and serves the small operations on its shared slots. init
 * prepares the data folder, opens the database, gives maintenance a bounded head start, picks the
 * recordings folder and only then constructs the state. The pointer it returns does not own the
 * object, which lives until the process ends. The other methods take the lock of the slot they
 * touch, and a poisoned lock becomes either a Panic or a returned error depending on the method.
 */
#include "brindle/app/app_state.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "brindle/app/folder_probe.hpp"
#include "brindle/app/maintenance.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/path_text.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle/clock.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"
#include "brindle/thread.hpp"

namespace brindle::app {

namespace {

constexpr mode_t kPrivateFolder = 0700;

// Every state ever made stays reachable from here: detached workers may use one up to the end of
// the process, so none is destroyed, not even by a static destructor.
void keep_for_ever(AppState* state) {
  // Both the mutex and the list are heap objects that are never deleted, so they too outlast
  // static destruction and the states stay reachable through them.
  static auto* mutex = new std::mutex;
  static auto* states = new std::vector<AppState*>;
  std::lock_guard lock(*mutex);
  states->push_back(state);
}

// The data folder holds transcripts: missing folders are made 0700 (with their parents) and an
// existing data folder is set to 0700. The error is the file system's alone.
Status make_private_folder(const std::filesystem::path& dir) {
  // c_str() ends at the first NUL, so a path holding one would make mkdir and chmod act on a
  // shorter, different path.
  BRINDLE_TRYV(refuse_nul_bytes(dir.native()));
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    // For "/home/u/app/" the parts are "/", "home", "u", "app" and an empty one for the trailing
    // slash; the first and last name nothing to create.
    if (part == prefix.root_path() || part.empty()) continue;
    if (::mkdir(prefix.c_str(), kPrivateFolder) == 0) {
      // The umask may have taken bits away.
      if (::chmod(prefix.c_str(), kPrivateFolder) != 0) return fail(os_error(errno));
      continue;
    }
    // errno is copied at once, before another call can overwrite it.
    int err = errno;
    struct stat st;
    if (err != EEXIST) return fail(os_error(err));
    // EEXIST also comes back for a plain file. stat follows links, so a link to a folder is
    // accepted as a folder.
    if (::stat(prefix.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
  }
  // Parents that already existed keep their mode; only the data folder itself is tightened.
  if (::chmod(dir.c_str(), kPrivateFolder) != 0) return fail(os_error(errno));
  return {};
}

// Waits for the maintenance signal at most `budget`; the line when it does not come.
void await_maintenance(Receiver<Unit> done, std::chrono::milliseconds budget) {
  std::optional<Unit> signal;
  // Any status other than Received ends here, and none of them is an error: start-up goes on.
  if (done.recv_timeout(budget, signal) != RecvStatus::Received) {
    log_brindle("стартовая уборка не уложилась в бюджет — доработает в фоне (медленный том?)");
  }
}

// Each way of failing ends in `fallback`, so a bad setting or an absent disk cannot stop start-up.
std::filesystem::path choose_recordings_dir(storage::Storage& storage, const std::filesystem::path& fallback) {
  constexpr const char* kKey = "recordings_dir";
  auto value = storage::get_setting(storage, kKey);
  if (!value) {
    log_brindle(fmt::format("не удалось прочитать {}: {}", kKey, value.error().format_chain()));
    return fallback;
  }
  if (!*value) return fallback;
  // A value of blanks only trims to nothing and counts as not set.
  std::string chosen(trim(**value));
  if (chosen.empty()) return fallback;
  // The probe works on its own thread, so a hung volume delays start-up by at most
  // kStartupProbeSeconds. It also creates the folder if it is missing.
  if (auto probed = probe_folder_with_timeout(chosen, kStartupProbeSeconds); !probed) {
    // The setting stays as it is, so the next start tries the folder again.
    log_brindle(fmt::format("папка записей {} непригодна ({}), откатываюсь на {}", chosen,
                            probed.error().format_chain(), path_to_text_lossy(fallback)));
    return fallback;
  }
  return chosen;
}

}  // namespace

// Starts with no recording, preview, meter or handle, and with generation 0. Each lock gets a rank
// and a name; the name appears in log lines about a poisoned lock.
AppState::AppState(std::filesystem::path default_dir, std::shared_ptr<storage::Storage> store,
                   std::filesystem::path recordings_dir, std::shared_ptr<audio::AudioBackend> backend,
                   AppServices services_in, AppSeams seams_in)
    : default_recordings_dir(std::move(default_dir)),
      audio_engine(store, std::move(recordings_dir), std::move(backend)),
      storage(store),
      builds_in_flight(make_in_flight_set("builds_in_flight")),
      analyses_in_flight(make_in_flight_set("analyses_in_flight")),
      waveform_worker_lock(std::make_shared<PoisonMutex<Unit>>(LockRank::waveform_worker_lock, "waveform_worker_lock")),
      waveform_generation(std::make_shared<std::atomic<std::uint64_t>>(0)),
      waveform_control(
          std::make_shared<PoisonMutex<WaveformControl>>(WaveformControl{}, LockRank::leaf, "waveform_control")),
      active_recording(std::nullopt, LockRank::active_recording, "active_recording"),
      app_handle(nullptr, LockRank::leaf, "app_handle"),
      preview_session(std::nullopt, LockRank::leaf, "preview_session"),
      mic_level_session(std::nullopt, LockRank::leaf, "mic_level_session"),
      recording_lifecycle(LockRank::recording_lifecycle, "recording_lifecycle"),
      services(std::move(services_in)),
      seams(std::move(seams_in)) {}

// The order matters: the folder must exist before the database file in it, and recovery of
// interrupted recordings ends before the maintenance worker starts, so the two never run side by
// side. A failure in any of these steps returns before a state is allocated.
Result<std::shared_ptr<AppState>> AppState::init(const std::filesystem::path& data_dir, AppStateInit setup) {
  BRINDLE_TRYV(make_private_folder(data_dir));
  auto store = BRINDLE_TRY(storage::Storage::open(data_dir / "brindle.db"));
  BRINDLE_TRY(storage::recover_interrupted(*store));

  MaintenanceBody body = setup.seams.maintenance;
  // The lambda selects the two-argument overload of startup_maintenance, the one that takes the
  // current time itself.
  if (!body) body = [](std::shared_ptr<storage::Storage> s, Sender<Unit> done) { startup_maintenance(std::move(s), std::move(done)); };
  {
    auto [done_tx, done_rx] = make_channel<Unit>(1);
    // The worker holds its own reference to the storage, since it may outlive both this scope and
    // a failed init.
    BRINDLE_TRYV(spawn_detached("", [body, store, done_tx = std::move(done_tx)]() mutable {
      body(std::move(store), std::move(done_tx));
    }));
    await_maintenance(std::move(done_rx), setup.seams.maintenance_budget);
  }

  std::filesystem::path default_dir = data_dir / "recordings";
  // Reads the setting through `store`, so it has to come before `store` is moved into the
  // constructor.
  std::filesystem::path recordings_dir = choose_recordings_dir(*store, default_dir);

  // Defaults fill only what the caller left empty; a supplied backend or clock is kept.
  if (!setup.audio_backend) setup.audio_backend = audio::pulse_backend();
  if (!setup.seams.recording_clock) setup.seams.recording_clock = [] { return qpc_now_ns(); };
  // Keeps the body that was actually run, so the stored seam is callable even when the caller gave
  // none.
  if (!setup.seams.maintenance) setup.seams.maintenance = body;

  auto* state = new AppState(std::move(default_dir), std::move(store), std::move(recordings_dir),
                             std::move(setup.audio_backend), std::move(setup.services), std::move(setup.seams));
  keep_for_ever(state);
  // The deleter does nothing: dropping the last shared pointer must not destroy a state that
  // detached workers may still use.
  return std::shared_ptr<AppState>(state, [](AppState*) {});
}

void AppState::set_app_handle(std::shared_ptr<AppHandle> handle) {
  std::shared_ptr<AppHandle> previous;
  {
    auto slot = app_handle.lock();
    if (!slot) throw Panic("app_handle lock poisoned");
    // Moving the old handle out keeps its destructor from running under the lock, where code that
    // asks for app_handle again would deadlock.
    previous = std::exchange(**slot, std::move(handle));
  }
  // The earlier handle is dropped outside the lock.
}

// Returns a copy of the shared pointer, so the caller uses the handle with the lock released. The
// result is null until set_app_handle has stored one; callers must check.
Result<std::shared_ptr<AppHandle>> AppState::copy_app_handle() {
  auto slot = app_handle.lock();
  if (!slot) return fail("app_handle lock poisoned");
  return **slot;
}

void AppState::cancel_active_waveform() {
  // The generation rises before the lock is taken, so it has moved on even when the lock is
  // poisoned and the Panic is thrown.
  waveform_generation->fetch_add(1);
  auto control = waveform_control->lock();
  if (!control) throw Panic("waveform_control lock poisoned");
  (*control)->active.reset();
}

// The guard carries the in-flight mark of `id`. Without a service it is destroyed on return, which
// erases the mark and lets the job be started again; otherwise it passes to the service.
Status AppState::spawn_analysis(std::int64_t id, AiSettings settings, JobGuard guard) {
  if (!services.spawn_analysis) return fail("analysis service is not configured");
  return services.spawn_analysis(*this, id, std::move(settings), std::move(guard));
}

}  // namespace brindle::app
