/*
 * Starts the application state on temporary data folders and checks what start-up leaves on disk,
 * in the store, in memory and on stderr. Start-up makes the folder private, opens the database,
 * repairs rows left by an interrupted run, gives a maintenance thread a limited time to signal,
 * and then settles the recordings folder. Tests replace the maintenance pass and its budget
 * through the setup's seams, and those that need earlier data write it in an inner block so that
 * their store handle is gone before start-up. The last tests work on a state that is already
 * running.
 */
#include "brindle/app/app_state.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "brindle/app/folder_probe.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using state_test::exec_sql;
using state_test::Latch;
using state_test::StateFixture;

// The same line is expected whether the pass runs out of time or its thread ends without
// signalling.
constexpr const char* kBudgetLine =
    "brindle: стартовая уборка не уложилась в бюджет — доработает в фоне (медленный том?)\n";

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a
// private directory gives exactly 0700. If stat fails, the check records it and the zeroed struct
// gives 0.
mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The stem only shapes the two audio paths: "a" gives a_mic.ogg and a_sys.ogg. No files are
// created.
storage::NewRecording new_row(const std::string& stem) {
  return {"2026-01-01T10:00:00Z", std::nullopt, std::nullopt, "cloud", stem + "_mic.ogg", stem + "_sys.ogg", "none", false};
}

using StartUp = StateFixture;

TEST_F(StartUp, TheDataFolderIsCreatedPrivateWithItsParents) {
  data = dir / "a" / "b" / "data";
  auto state = start();
  ASSERT_TRUE(state);
  // The parents are checked too, because restricting only the innermost folder would leave the
  // ones created above it with ordinary modes.
  for (auto p : {dir / "a", dir / "a" / "b", data}) EXPECT_EQ(mode_of(p), 0700u) << p;
  EXPECT_TRUE(std::filesystem::exists(db_path()));

  // A state as the Part builds it: empty slots, nothing running, no handle.
  EXPECT_EQ(state->current_recording_id.load(), 0);
  EXPECT_FALSE(state->exiting.load());
  // lock() returns a result, since a lock can be poisoned. The first star takes the guard out of
  // it and the second reaches the slot's content.
  EXPECT_FALSE(**state->active_recording.lock());
  EXPECT_FALSE(**state->preview_session.lock());
  EXPECT_FALSE(**state->mic_level_session.lock());
  EXPECT_EQ(**state->app_handle.lock(), nullptr);
  EXPECT_TRUE((*state->builds_in_flight->lock())->empty());
  EXPECT_TRUE((*state->analyses_in_flight->lock())->empty());
  EXPECT_EQ(state->waveform_generation->load(), 0u);
  EXPECT_FALSE((*state->waveform_control->lock())->active);
  EXPECT_EQ(state->default_recordings_dir, data / "recordings");
  EXPECT_EQ(state->audio_engine.recordings_dir().value(), data / "recordings");
  EXPECT_FALSE(std::filesystem::exists(data / "recordings"));  // made when a recording starts
  EXPECT_TRUE(state->seams.recording_clock);
}

TEST_F(StartUp, FolderAndDatabaseFailures) {
  // An existing folder that others could read becomes private.
  std::filesystem::create_directories(data);
  ::chmod(data.c_str(), 0755);
  ASSERT_TRUE(start());
  EXPECT_EQ(mode_of(data), 0700u);

  // A regular file where the folder should be: the file system's error alone.
  brindle_test::write_file(dir / "file", "x");
  auto blocked = AppState::init(dir / "file", quiet_setup());
  ASSERT_FALSE(blocked);
  // Comparing the chain, not the joined text, shows that the system error stands alone without
  // added context.
  EXPECT_EQ(blocked.error().chain(), std::vector<std::string>{"Not a directory (os error 20)"});

  // A file that is not a database: the store's error, the file left byte for byte.
  auto other = dir / "other";
  std::filesystem::create_directories(other);
  // A full 4096 bytes without the SQLite header, so the file is rejected as foreign content and
  // not accepted as an empty new database.
  const std::string junk(4096, 'J');
  brindle_test::write_file(other / "brindle.db", junk);
  auto not_db = AppState::init(other, quiet_setup());
  ASSERT_FALSE(not_db);
  // Searching from position 0 makes this a prefix test; whatever the chain adds after the first
  // message is left open.
  EXPECT_EQ(not_db.error().format_chain().rfind("file is not a database", 0), 0u) << not_db.error().format_chain();
  EXPECT_EQ(brindle_test::read_file(other / "brindle.db"), junk);

  // A NUL byte would name a shorter path.
  auto nul = AppState::init(std::string("d\0x", 3), quiet_setup());
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().format_chain(), "Invalid argument (os error 22)");
}

// The replaced maintenance pass notes the rows as it finds them, so the words in seen show that
// recovery was complete before the pass began.
TEST_F(StartUp, InterruptedRowsAreRecoveredBeforeMaintenanceStarts) {
  {
    std::filesystem::create_directories(data);
    auto store = storage::Storage::open(db_path()).value();
    auto recording = storage::create_recording(*store, new_row("a")).value();
    auto analysing = storage::create_recording(*store, new_row("b")).value();
    ASSERT_OK(storage::set_status(*store, analysing, storage::RecordingStatus::Analyzing));
    (void)recording;
  }
  auto seen = std::make_shared<std::vector<std::string>>();
  auto setup = quiet_setup();
  setup.seams.maintenance = [seen](std::shared_ptr<storage::Storage> s, Sender<Unit> done) {
    auto rows = storage::list_recording_rows(*s).value();
    for (const auto& row : rows)
      seen->push_back(std::string(storage::status_word(row.status)) + "/" + row.error.value_or("-"));
    // The signal is sent after the last row is noted, and start-up waits for it, so seen is filled
    // by the time init returns.
    done.try_send(Unit{});
  };
  ASSERT_TRUE(AppState::init(data, std::move(setup)));
  EXPECT_EQ(*seen, (std::vector<std::string>{"finalized/-", "error/interrupted"}));
}

// Maintenance may run late, but a thread that cannot be started at all makes init return an error
// instead of a state.
TEST_F(StartUp, AMaintenanceThreadThatCannotStartFailsStartUp) {
  ScopedSpawnFailure hook(1, "Resource temporarily unavailable (os error 11)");
  auto state = AppState::init(data, quiet_setup());
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().format_chain(), "failed to spawn thread: Resource temporarily unavailable (os error 11)");
}

TEST_F(StartUp, TheMaintenanceBudget) {
  // A pass that outlasts the real 5 seconds: one line, then start-up goes on; released later, it
  // finishes and its signal goes nowhere.
  auto latch = std::make_shared<Latch>();
  // Minus one means that nothing has been sent yet; the pass replaces it with the outcome of
  // try_send.
  auto sent = std::make_shared<std::atomic<int>>(-1);
  auto setup = quiet_setup();
  setup.seams.maintenance_budget = kMaintenanceBudget;
  setup.seams.maintenance = [latch, sent](std::shared_ptr<storage::Storage>, Sender<Unit> done) {
    latch->wait();
    *sent = static_cast<int>(done.try_send(Unit{}));
  };
  brindle_test::StderrCapture err;
  auto t0 = std::chrono::steady_clock::now();
  auto state = AppState::init(data, std::move(setup));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(err.take(), kBudgetLine);
  ASSERT_TRUE(state);
  EXPECT_GE(waited, 5s);
  latch->open();
  // Polls for at most 500 times 10 ms, 5 seconds in all, for the released thread to store its
  // outcome.
  for (int i = 0; i < 500 && *sent < 0; ++i) std::this_thread::sleep_for(10ms);
  // Start-up has stopped listening, so the late signal is answered with Disconnected and does not
  // block or crash the thread.
  EXPECT_EQ(*sent, static_cast<int>(TrySend::Disconnected));
}

TEST_F(StartUp, AMaintenanceThreadThatEndsWithoutSignallingGivesTheLineAtOnce) {
  auto setup = quiet_setup();
  // The budget is far above the 60 seconds allowed below, so the test can pass only if the wait
  // ends when the sender is destroyed, not when time runs out.
  setup.seams.maintenance_budget = 120s;
  setup.seams.maintenance = [](std::shared_ptr<storage::Storage>, Sender<Unit>) {};
  brindle_test::StderrCapture err;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(AppState::init(data, std::move(setup)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  EXPECT_EQ(err.take(), kBudgetLine);
}

TEST_F(StartUp, TheRealPassOnAnOrdinaryDatabaseWritesNothing) {
  {
    std::filesystem::create_directories(data);
    auto store = storage::Storage::open(db_path()).value();
    ASSERT_TRUE(storage::create_recording(*store, new_row((dir / "r").string())));
  }
  auto setup = quiet_setup();
  // A null pass selects the real maintenance. The row above names audio files that do not exist,
  // and the pass still has to stay silent about it.
  setup.seams.maintenance = nullptr;
  brindle_test::StderrCapture err;
  ASSERT_TRUE(AppState::init(data, std::move(setup)));
  EXPECT_EQ(err.take(), "");
}

// The recordings folder chosen from the setting, with exactly the lines start-up writes.
TEST_F(StartUp, TheRecordingsFolderChoice) {
  const auto fallback = data / "recordings";
  const auto chosen = dir / "chosen" / "inner";
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::filesystem::path expected;
  };
  // Unicode blanks count too: a value of only space, tab and ideographic space means unset, and a
  // trailing no-break space is trimmed from a path. A relative path is kept as written.
  const Case cases[] = {
      {"unset", std::nullopt, fallback},
      {"empty", "", fallback},
      {"blanks", " \t\u3000", fallback},
      {"trimmed", " " + chosen.string() + "\u00a0", chosen},
      {"relative", "rel-recordings", "rel-recordings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::filesystem::create_directories(data);
      auto store = storage::Storage::open(db_path()).value();
      // All cases share one data folder, so the previous case's setting has to go first; "unset"
      // then runs with no row at all.
      exec_sql(db_path(), "DELETE FROM settings");
      if (c.value) ASSERT_OK(storage::set_setting(*store, "recordings_dir", *c.value));
    }
    brindle_test::StderrCapture err;
    auto state = start();
    ASSERT_TRUE(state);
    EXPECT_EQ(err.take(), "");
    EXPECT_EQ(state->audio_engine.recordings_dir().value(), c.expected);
    if (c.expected != fallback) {
      EXPECT_TRUE(std::filesystem::is_directory(c.expected));  // made by the probe
      // The probe has to clean up after itself, so that an accepted folder is left without its
      // test file.
      EXPECT_FALSE(std::filesystem::exists(c.expected / kProbeFileName));
    }
  }
  // The relative case created this folder in the working directory, outside the fixture's own
  // folder.
  std::filesystem::remove_all("rel-recordings");
}

TEST_F(StartUp, AFolderThatDoesNotAnswerFallsBackAfterTheBudgetLine) {
  const auto hung = dir / "hung";
  std::filesystem::create_directories(hung);
  // Opening a FIFO for writing blocks until someone opens it for reading, so a pipe under the
  // probe's file name imitates a volume that never answers.
  ASSERT_EQ(::mkfifo((hung / kProbeFileName).c_str(), 0600), 0);
  {
    std::filesystem::create_directories(data);
    auto store = storage::Storage::open(db_path()).value();
    ASSERT_OK(storage::set_setting(*store, "recordings_dir", hung.string()));
  }
  auto setup = quiet_setup();
  // Returning without a signal produces the budget line at once, which puts it ahead of the folder
  // line and leaves the probe's 3 seconds as the only long wait.
  setup.seams.maintenance = [](std::shared_ptr<storage::Storage>, Sender<Unit>) {};  // no signal
  brindle_test::StderrCapture err;
  auto t0 = std::chrono::steady_clock::now();
  auto state = AppState::init(data, std::move(setup));
  auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(err.take(), std::string(kBudgetLine) + "brindle: папка записей " + hung.string() +
                            " непригодна (папка не ответила за 3 с — том отключён или недоступен?), откатываюсь на " +
                            (data / "recordings").string() + "\n");
  ASSERT_TRUE(state);
  EXPECT_GE(waited, 3s);
  EXPECT_EQ((*state)->audio_engine.recordings_dir().value(), data / "recordings");
  // The fallback applies to this run alone: the stored setting still names the chosen folder.
  auto stored = storage::get_setting(*(*state)->storage, "recordings_dir");
  EXPECT_EQ(stored.value(), hung.string());
  // Let the probe thread finish: it writes into the FIFO and removes it.
  int fd = ::open((hung / kProbeFileName).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buf[16];
  // Opening the read end above lets the blocked probe go on, and these 7 bytes are what it writes.
  EXPECT_EQ(::read(fd, buf, sizeof buf), 7);
  ::close(fd);
}

TEST_F(StartUp, AnUnreadableSettingIsLoggedAndTheDefaultUsed) {
  {
    // Opening the store creates the tables that the raw INSERT below needs.
    std::filesystem::create_directories(data);
    auto store = storage::Storage::open(db_path()).value();
  }
  // A value of another storage class than text cannot be read as a setting.
  exec_sql(db_path(), "INSERT INTO settings(key, value) VALUES ('recordings_dir', x'2f746d70')");
  brindle_test::StderrCapture err;
  auto state = start();
  std::string log = err.take();
  ASSERT_TRUE(state);
  // Only the start of the line is fixed, because the cause after it comes from the storage layer.
  // The newline count shows that nothing else was logged.
  EXPECT_EQ(log.rfind("brindle: не удалось прочитать recordings_dir: ", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(state->audio_engine.recordings_dir().value(), data / "recordings");
}

using StateOperations = StateFixture;

TEST_F(StateOperations, TheHandleIsStoredReplacedAndCopied) {
  auto state = start();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->copy_app_handle().value(), nullptr);
  auto first = std::make_shared<testing::RecordingAppHandle>();
  auto second = std::make_shared<testing::RecordingAppHandle>();
  state->set_app_handle(first);
  EXPECT_EQ(state->copy_app_handle().value(), first);
  state->set_app_handle(second);
  EXPECT_EQ(state->copy_app_handle().value(), second);
  // Only the test's own pointer is left: neither the state's slot nor the copies handed out still
  // hold the first handle.
  EXPECT_EQ(first.use_count(), 1);  // the earlier handle was released
}

TEST_F(StateOperations, CancelActiveWaveform) {
  auto state = start();
  ASSERT_TRUE(state);
  {
    auto control = state->waveform_control->lock();
    (*control)->active = 7;
    (*control)->cancelled = {3, 4};
  }
  state->cancel_active_waveform();
  // The counter moves from 0 to 1 and the active id is cleared. The list of cancelled ids keeps 3
  // and 4 and does not gain the 7.
  EXPECT_EQ(state->waveform_generation->load(), 1u);
  {
    auto control = state->waveform_control->lock();
    EXPECT_FALSE((*control)->active);
    EXPECT_EQ((*control)->cancelled, (std::deque<std::uint64_t>{3, 4}));
  }
  // A poisoned control: the generation has moved before the Panic.
  try {
    // Throwing while the guard is alive poisons the lock as the guard is destroyed during
    // unwinding.
    auto control = state->waveform_control->lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  try {
    state->cancel_active_waveform();
    ADD_FAILURE() << "no panic";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "waveform_control lock poisoned");
  }
  // It reads 2 although the second call panicked, so the counter is raised before the lock is
  // taken.
  EXPECT_EQ(state->waveform_generation->load(), 2u);
}

TEST_F(StateOperations, SpawnAnalysisForwardsToItsService) {
  auto calls = std::make_shared<std::vector<std::int64_t>>();
  auto setup = quiet_setup();
  setup.services.spawn_analysis = [calls](AppState& s, std::int64_t id, AiSettings settings, JobGuard guard) -> Status {
    EXPECT_EQ(settings.mode, "account");
    EXPECT_EQ(guard.id(), id);
    // Comparing the sets themselves shows that the guard belongs to the analyses of this very
    // state, not merely that the id matches.
    EXPECT_EQ(guard.set(), s.analyses_in_flight);
    calls->push_back(id);
    return fail("failed to spawn analysis thread: no");
  };
  auto state = AppState::init(data, std::move(setup)).value();
  auto guard = try_begin_job(state->analyses_in_flight, 9);
  ASSERT_TRUE(guard);
  AiSettings settings;
  settings.mode = "account";
  // The guard is moved in, so the mark now lives and dies with the call. The service's error comes
  // back unchanged.
  auto r = state->spawn_analysis(9, settings, std::move(*guard));
  EXPECT_EQ(r.error().format_chain(), "failed to spawn analysis thread: no");
  EXPECT_EQ(*calls, std::vector<std::int64_t>{9});
  EXPECT_TRUE((*state->analyses_in_flight->lock())->empty());  // the guard went with the call
}

}  // namespace
}  // namespace brindle::app
