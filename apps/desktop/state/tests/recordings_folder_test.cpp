/*
 * Exercises the comparison of folder paths, the report on the recordings folder with its free
 * space, and changes of that folder. The tests run on a state with simulated sound and compare the
 * returned report, the folder the audio engine holds and the raw setting. A volume that hangs is
 * imitated by a probe function blocked on a latch, or by a FIFO in place of the probe file. Those
 * tests sit through the real time limits of 2 and 15 seconds.
 */
#include "brindle/app/recordings_folder.hpp"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "brindle/app/folder_probe.hpp"
#include "brindle/app/lifecycle_guard.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/disk_space.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state_test::Latch;

// Flattens a result to one string, so that success and an exact error text can be checked by the
// same comparison; the value itself is dropped.
template <class T>
std::string text(const Result<T>& r) {
  return r ? "ok" : r.error().format_chain();
}

// The comparison works on the text of the path: case counts, "." and ".." are not resolved, and
// "a/b" stays different from "/a/b". Runs of slashes collapse, so "//a/b//" equals "/a/b" and "//"
// equals "/".
TEST(SameFolder, RepeatedAndTrailingSlashesOnlyMakeNoDifference) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  for (const Case& c : {Case{"/a/b", "/a/b", true}, Case{"/a/b", "/a/b/", true}, Case{"/a//b", "/a/b", true},
                        Case{"//a/b//", "/a/b", true}, Case{"/", "//", true}, Case{"/a/B", "/a/b", false},
                        Case{"a/b", "/a/b", false}, Case{"/a/./b", "/a/b", false}, Case{"/a/c/../b", "/a/b", false},
                        Case{"/a/b c", "/a/b", false}}) {
    EXPECT_EQ(same_folder(c.a, c.b), c.same) << c.a << " vs " << c.b;
  }
  EXPECT_TRUE(is_absolute_folder("/x"));
  EXPECT_FALSE(is_absolute_folder("recordings"));
  EXPECT_FALSE(is_absolute_folder("\\recordings"));
}

// Shows the folder from two sides: current() is what the engine uses now, stored() is the raw
// setting. In stored(), nullopt means that no row was written, while an empty text stands for the
// default folder.
struct Folder : state_test::StateFixture {
  std::shared_ptr<AppState> state = start();
  fs::path current() { return *state->audio_engine.recordings_dir(); }
  std::optional<std::string> stored() { return *storage::get_setting(*state->storage, "recordings_dir"); }
};

TEST_F(Folder, TheReportCarriesTheFreeSpaceThatArrivesInTime) {
  ASSERT_TRUE(state);
  // The probe is passed in, so the expected figure is known; 2000 ms is the limit of the wait, not
  // a fixed delay.
  auto given = recordings_dir_info(*state, [](const fs::path&) { return std::uint64_t{123456789}; }, 2000ms);
  EXPECT_EQ(given.path, (data / "recordings").string());
  EXPECT_EQ(given.default_path, (data / "recordings").string());
  EXPECT_TRUE(given.is_default);
  EXPECT_EQ(given.free_bytes, std::optional<std::uint64_t>(123456789));

  // kUnknownFreeBytes is a marker and not a size, so the report must give no value instead of
  // passing it on as a number.
  auto unknown = recordings_dir_info(*state, [](const fs::path&) { return video::kUnknownFreeBytes; }, 2000ms);
  EXPECT_EQ(unknown.free_bytes, std::nullopt);

  // A volume that hangs: null when the wait ends, at the real 2 seconds; the late value is dropped.
  auto release = std::make_shared<Latch>();
  const auto began = std::chrono::steady_clock::now();
  // The latch is shared and captured by value because the probe outlives the call that gave up on
  // it.
  auto hung = recordings_dir_info(
      *state,
      [release](const fs::path&) {
        release->wait();
        return std::uint64_t{1};
      },
      kFreeSpaceWait);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_EQ(hung.free_bytes, std::nullopt);
  // The lower bound proves that the whole wait was spent; the upper one is loose so that a slow
  // machine still passes.
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 10s);
  // Lets the abandoned probe thread end instead of leaving it blocked.
  release->open();

  // The real figure, also for a folder that does not exist yet (its nearest existing ancestor).
  EXPECT_TRUE(recordings_dir_info(*state).free_bytes.has_value());
  // Goes straight to the engine, because change_recordings_dir would create the folder and this
  // check needs one that is missing.
  ASSERT_TRUE(state->audio_engine.set_recordings_dir(dir / "not" / "yet"));
  auto later = recordings_dir_info(*state);
  EXPECT_TRUE(later.free_bytes.has_value());
  EXPECT_FALSE(later.is_default);
}

TEST_F(Folder, AProbeThreadThatCannotStartGivesNullAndALine) {
  ASSERT_TRUE(state);
  brindle_test::StderrCapture err;
  RecordingsDirInfo info;
  {
    // The hook lives for this one call, so later thread starts are not affected. Had the probe
    // run, the figure would be 5 and not null.
    ScopedSpawnFailure hook(1, "Resource temporarily unavailable (os error 11)");
    info = recordings_dir_info(*state, [](const fs::path&) { return std::uint64_t{5}; }, 2000ms);
  }
  EXPECT_EQ(info.free_bytes, std::nullopt);
  EXPECT_EQ(err.take(), "brindle: free-space probe could not start: Resource temporarily unavailable (os error 11)\n");
}

TEST_F(Folder, ChangesThatSucceed) {
  ASSERT_TRUE(state);
  const fs::path chosen = dir / "elsewhere" / "rec";
  // The blanks around the path are trimmed before it is used: the folder on disk, the report, the
  // engine and the setting all have the bare path.
  auto moved = change_recordings_dir(*state, "  " + chosen.string() + "  ");
  ASSERT_TRUE(moved) << text(moved);
  EXPECT_EQ(moved->path, chosen.string());
  EXPECT_FALSE(moved->is_default);
  EXPECT_TRUE(fs::is_directory(chosen));
  // The check for write access leaves a file behind only if its clean-up fails, so none may be
  // found here.
  EXPECT_FALSE(fs::exists(chosen / kProbeFileName));
  EXPECT_EQ(current(), chosen);
  EXPECT_EQ(stored(), chosen.string());

  // Back to the default, spelled in three ways: the setting is the empty text each time.
  for (std::string spelled : {std::string(" \t"), (data / "recordings").string() + "/", data.string() + "//recordings"}) {
    // Moves away from the default in each round, so that the empty setting below comes from this
    // spelling and not from the round before.
    ASSERT_TRUE(change_recordings_dir(*state, chosen.string()));
    auto back = change_recordings_dir(*state, spelled);
    ASSERT_TRUE(back) << text(back);
    EXPECT_TRUE(back->is_default) << spelled;
    EXPECT_EQ(stored(), "") << spelled;
  }
}

TEST_F(Folder, ChangesThatAreRefusedLeaveSettingAndFolderAsTheyWere) {
  ASSERT_TRUE(state);
  const fs::path before = current();
  // A plain file used as a parent makes the creation fail with error 20. A directory standing
  // where the probe file belongs lets the creation pass and makes the write fail with error 21.
  brindle_test::write_file(dir / "plain", "x");
  fs::create_directories(dir / "probe-dir" / kProbeFileName);
  struct Case {
    std::string folder;
    std::string answer;
  };
  // The last case has a NUL byte inside the path; the explicit length 2 keeps it, where a plain
  // literal would end before it. The path must be refused as a whole, since cutting it at the NUL
  // would create the folder "nul", which is looked for below.
  for (const Case& c : {Case{"recordings", "нужен полный путь, например /mnt/disk/Brindle/recordings"},
                        Case{"\\recordings", "нужен полный путь, например /mnt/disk/Brindle/recordings"},
                        Case{(dir / "plain" / "sub").string(), "не удалось создать папку: Not a directory (os error 20)"},
                        Case{(dir / "probe-dir").string(), "в папку нельзя писать: Is a directory (os error 21)"},
                        Case{(dir / "nul").string() + std::string("\0x", 2),
                             "не удалось создать папку: Invalid argument (os error 22)"}}) {
    EXPECT_EQ(text(change_recordings_dir(*state, c.folder)), c.answer) << c.folder;
  }
  // A relative path would be taken from the working directory of the test process, so that is
  // where a stray folder would show up.
  EXPECT_FALSE(fs::exists("recordings"));
  EXPECT_FALSE(fs::exists(dir / "nul"));
  EXPECT_EQ(current(), before);
  // No row at all, not an empty one: none of the refused changes got as far as writing the
  // setting.
  EXPECT_EQ(stored(), std::nullopt);

  // A settings write that fails: its text, no switch, and the folder the probe made stays.
  state_test::exec_sql(db_path(),
                       "CREATE TRIGGER no_dir BEFORE INSERT ON settings WHEN NEW.key = 'recordings_dir' "
                       "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END;");
  auto refused = change_recordings_dir(*state, (dir / "made").string());
  EXPECT_NE(text(refused).find("settings are read-only"), std::string::npos) << text(refused);
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  EXPECT_EQ(current(), before);

  // The exit check must come before the folder is probed; otherwise "late" would be left on disk,
  // as "made" was above.
  state->exiting = true;
  EXPECT_EQ(text(set_recordings_dir(*state, (dir / "late").string())), "application is exiting");
  EXPECT_FALSE(fs::exists(dir / "late"));
}

TEST_F(Folder, NoChangeDuringARecording) {
  ASSERT_TRUE(state);
  auto recorder = audio::Recorder::start(state->audio_engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
  ASSERT_TRUE(recorder) << recorder.error().format_chain();
  // Read before the recorder is moved into the slot on the next line.
  const std::int64_t id = recorder->recording_id();
  (*state->active_recording.lock())->emplace(ActiveRecording{std::move(*recorder), std::nullopt, std::nullopt, id});
  EXPECT_EQ(text(change_recordings_dir(*state, (dir / "other").string())), "нельзя менять папку во время записи");
  EXPECT_FALSE(fs::exists(dir / "other"));
  // Each of these statements locks the slot and releases it at its end, so the recorder is stopped
  // after the slot is empty and without the lock held.
  auto taken = std::move(**(*state->active_recording.lock()));
  (*state->active_recording.lock())->reset();
  EXPECT_TRUE(std::move(taken.recorder).stop());
}

TEST_F(Folder, AFolderThatDoesNotAnswerHoldsTheLifecycleForFifteenSeconds) {
  ASSERT_TRUE(state);
  const fs::path dead = dir / "dead";
  fs::create_directories(dead);
  // Opening a FIFO for writing blocks until someone reads it, so the probe hangs here as it would
  // on a dead volume.
  ASSERT_EQ(::mkfifo((dead / kProbeFileName).c_str(), 0600), 0);
  const fs::path before = current();
  const auto began = std::chrono::steady_clock::now();
  auto change = std::async(std::launch::async, [&] { return set_recordings_dir(*state, dead.string()); });
  // Gives the change time to take the lifecycle first; if the stop got in ahead of it, it would
  // finish at once and the 15 s check would fail.
  std::this_thread::sleep_for(200ms);
  // A stop sent meanwhile waits for the change to end.
  auto stop = std::async(std::launch::async, [&] {
    // The clock is read inside the guarded body, so the result tells when the lifecycle was
    // granted and not when it was asked for.
    return with_recording_lifecycle(*state, false, [] { return Result<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now()); });
  });
  EXPECT_EQ(text(change.get()), "папка не ответила за 15 с — том отключён или недоступен?");
  auto stopped_at = stop.get();
  ASSERT_TRUE(stopped_at);
  EXPECT_GE(*stopped_at - began, 15s);
  EXPECT_EQ(current(), before);
  EXPECT_EQ(stored(), std::nullopt);
  // The probe thread still waits to write; reading lets it finish, and its late result is dropped.
  EXPECT_EQ(state_test::drain_fifo(dead / kProbeFileName), "brindle");
}

}  // namespace
}  // namespace brindle::app
