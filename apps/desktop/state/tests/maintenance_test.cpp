/*
 * Checks the upkeep of stored recordings: adopting a video file that its failed row does not point
 * to yet, deleting videos and deliverables past their age limit, and reading those limits from the
 * settings. The tests put rows and files in a temporary folder, run one pass, then compare files,
 * columns and stderr lines. Ages count back from the fixed kNow, so results do not depend on the
 * day of the run. In startup_maintenance adoption has to come before retention, because an adopted
 * video can already be due.
 */
#include "brindle/app/maintenance.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brindle/encoding.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using days = std::chrono::days;
using state_test::exec_sql;
namespace fs = std::filesystem;

// 2026-03-01T11:00:00Z, the pass's "now".
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1772362800));

// Members are built in this order and destroyed in reverse, so the store goes away before the
// folder that holds its database file.
struct Maintenance : ::testing::Test {
  brindle_test::TempDir dir{"brindle-maintenance"};
  fs::path db = dir / "brindle.db";
  std::shared_ptr<storage::Storage> store = storage::Storage::open(db).value();

  // The start time of a recording that is `age` old at kNow; a negative age gives a start in the
  // future.
  std::string started(Clock::duration age) { return rfc3339_utc(kNow - age).value(); }

  // A row with its two track files on disk; `stem` names the files in the temporary folder.
  std::int64_t row(const std::string& stem, const std::string& started_at, const std::string& kind = "screen") {
    std::string base = (dir / stem).string();
    brindle_test::write_file(base + "_mic.ogg", "mic");
    brindle_test::write_file(base + "_sys.ogg", "sys");
    return storage::create_recording(*store, {started_at, std::nullopt, std::nullopt, "cloud", base + "_mic.ogg",
                                              base + "_sys.ogg", kind, false})
        .value();
  }
  std::string media(const std::string& name) {
    std::string p = (dir / name).string();
    brindle_test::write_file(p, "media");
    return p;
  }
  storage::Recording get(std::int64_t id) { return storage::get_recording(*store, id).value().value(); }
  // A failed ASSERT here returns from this helper and not from the calling test, which goes on
  // with the failure recorded.
  void set(const std::string& key, const std::string& value) { ASSERT_TRUE(storage::set_setting(*store, key, value)); }
};

// Adoption needs a row with a recording error, a kind other than "none" and a video file on disk;
// each of b, c and f lacks one of these and stays unlinked.
TEST_F(Maintenance, OrphanedVideosAreAdoptedByTheirFailedRows) {
  auto with_file = row("a", started(1h));
  auto none_kind = row("b", started(1h), "none");
  auto no_file = row("c", started(1h));
  auto refused = row("d", started(1h));
  auto after_refused = row("e", started(1h), "window");
  auto finalized = row("f", started(1h));
  for (auto id : {with_file, none_kind, no_file, refused, after_refused}) {
    ASSERT_TRUE(storage::set_recording_error(*store, id, "interrupted"));
  }
  // Both rows begin with "disk_low", so the checks below can tell an adopted row, whose video
  // error becomes "interrupted", from one left alone, which keeps "disk_low".
  ASSERT_TRUE(storage::set_video(*store, with_file, std::nullopt, std::string("disk_low")));
  ASSERT_TRUE(storage::set_video(*store, no_file, std::nullopt, std::string("disk_low")));
  for (auto stem : {"a", "b", "d", "e", "f"}) media(std::string(stem) + "_video.mp4");
  // The trigger makes the update of video_path fail for this one row, while the set-up writes
  // above and the other rows' adoptions go through.
  exec_sql(db, "CREATE TRIGGER refuse BEFORE UPDATE OF video_path ON recordings WHEN OLD.id = " +
                   std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'adoption refused'); END");

  brindle_test::StderrCapture err;
  ASSERT_TRUE(adopt_orphaned_videos(*store));
  std::string log = err.take();
  // rfind with position 0 is a starts-with test, so whatever follows the trigger's message on the
  // line is left open.
  EXPECT_EQ(log.rfind("brindle: failed to adopt orphaned video for #" + std::to_string(refused) + ": adoption refused", 0),
            0u)
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

  EXPECT_EQ(get(with_file).video_path, (dir / "a_video.mp4").string());
  EXPECT_EQ(get(with_file).video_error, "interrupted");
  // This row was created after the refused one and is still adopted: one failed update neither
  // stops the pass nor makes it return a failure.
  EXPECT_EQ(get(after_refused).video_path, (dir / "e_video.mp4").string());
  EXPECT_FALSE(get(none_kind).video_path);
  EXPECT_FALSE(get(no_file).video_path);
  EXPECT_EQ(get(no_file).video_error, "disk_low");
  EXPECT_FALSE(get(refused).video_path);
  EXPECT_FALSE(get(finalized).video_path);
}

// No setting is stored here, so the defaults apply: 14 days for videos and 30 for deliverables. A
// file is due once its age reaches the limit, so exactly 14 days is due and 13 days 23 hours is
// not.
TEST_F(Maintenance, WhatIsDue) {
  struct Case {
    const char* name;
    std::string started_at;
    bool video, deliverable;       // which files the row has
    bool video_gone, deliverable_gone;
    const char* deliverable_ext = ".mp4";
  };
  // For the +03:00 case, 14:00 at that offset is 11:00 UTC on 15 February, exactly 14 days before
  // kNow, so the video is due. Read without the offset it would be 13 days 21 hours old and kept.
  // A start that cannot be parsed has no age, so its files stay.
  const std::vector<Case> cases = {
      {"video at 14 whole days", started(days(14)), true, false, true, false},
      {"video at 13 days 23 hours", started(days(14) - 1h), true, false, false, false},
      {"deliverable at the default 30", started(days(30)), false, true, false, true},
      {"m4a deliverable at 29 days", started(days(29)), false, true, false, false, ".m4a"},
      {"m4a deliverable at 30 days", started(days(30) + 1s), false, true, false, true, ".m4a"},
      {"video due, deliverable not", started(days(20)), true, true, true, false},
      {"both due", started(days(31)), true, true, true, true},
      {"+03:00 aged by its instant", "2026-02-15T14:00:00+03:00", true, false, true, false},
      {"an unparsable start", "yesterday", true, true, false, false},
      {"a start in the future", started(-days(3)), true, true, false, false},
  };
  // ids[i], the stem "r" + i and cases[i] belong together; the checking loop relies on the same
  // index to find the row and its files again.
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string stem = "r" + std::to_string(i);
    auto id = row(stem, c.started_at);
    if (c.video) {
      ASSERT_TRUE(storage::set_video(*store, id, media(stem + "_video.mp4"), std::nullopt));
    }
    if (c.deliverable) {
      ASSERT_TRUE(storage::set_deliverable_path(*store, id, media(stem + "_deliverable" + c.deliverable_ext)));
    }
    ids.push_back(id);
  }
  brindle_test::StderrCapture err;
  ASSERT_TRUE(run_retention_pass(*store, kNow));
  // The unparsable and the future start must be passed over in silence, so a clean pass writes
  // nothing.
  EXPECT_EQ(err.take(), "");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto r = get(ids[i]);
    std::string stem = (dir / ("r" + std::to_string(i))).string();
    if (c.video) {
      // File and column must change together: a due video loses both, one not yet due keeps both.
      EXPECT_EQ(fs::exists(stem + "_video.mp4"), !c.video_gone);
      EXPECT_EQ(r.video_path.has_value(), !c.video_gone);
    }
    if (c.deliverable) {
      EXPECT_EQ(fs::exists(stem + "_deliverable" + c.deliverable_ext), !c.deliverable_gone);
      EXPECT_EQ(r.deliverable_path.has_value(), !c.deliverable_gone);
    }
    // Audio tracks are never touched.
    EXPECT_TRUE(fs::exists(stem + "_mic.ogg"));
    EXPECT_TRUE(fs::exists(stem + "_sys.ogg"));
  }
}

TEST_F(Maintenance, TheRetentionSettings) {
  struct Case {
    std::optional<std::string> stored;
    std::int64_t expected;
  };
  // One leading sign followed by ASCII digits up to the end is accepted, within the 64-bit range.
  // Spaces, a lone sign, a second sign or a non-ASCII digit give the default, and so does
  // 9223372036854775808, one above INT64_MAX. Zero and negative numbers are valid values and are
  // not replaced by the default.
  const Case cases[] = {
      {std::nullopt, 14},
      {"7", 7},
      {"+7", 7},
      {"7 ", 14},
      {" 7", 14},
      {"seven", 14},
      {"", 14},
      {"+", 14},
      {"-", 14},
      {"+-7", 14},
      {"0", 0},
      {"-1", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 14},
      {"٣", 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(unset)"));
    // Empties the table so that the unset case finds no row and no value is carried over from the
    // case before.
    exec_sql(db, "DELETE FROM settings");
    if (c.stored) set("video_retention_days", *c.stored);
    EXPECT_EQ(setting_i64_or(*store, "video_retention_days", 14), c.expected);
  }
  // A read error gives the default without a line.
  exec_sql(db, "INSERT OR REPLACE INTO settings(key, value) VALUES ('video_retention_days', x'37')");
  // The stored blob x'37' is the byte of the character "7". Getting 14 and not 7 shows that a
  // value of the wrong SQLite type counts as a read error and is not converted.
  brindle_test::StderrCapture err;
  EXPECT_EQ(setting_i64_or(*store, "video_retention_days", 14), 14);
  EXPECT_EQ(err.take(), "");

  // The settings as a pass reads them: 7 days for videos, 10 for deliverables; 0 makes all due.
  exec_sql(db, "DELETE FROM settings");
  set("video_retention_days", "7");
  set("deliverable_retention_days", "10");
  // With limits of 7 and 10 days, the first pass takes just the 7-day-old video: the 6-day-old one
  // is a day short, and neither deliverable has reached 10 days.
  auto week = row("week", started(days(7)));
  auto six = row("six", started(days(6)));
  ASSERT_TRUE(storage::set_video(*store, week, media("week_video.mp4"), std::nullopt));
  ASSERT_TRUE(storage::set_video(*store, six, media("six_video.mp4"), std::nullopt));
  ASSERT_TRUE(storage::set_deliverable_path(*store, six, media("six_deliverable.mp4")));
  ASSERT_TRUE(storage::set_deliverable_path(*store, week, media("week_deliverable.mp4")));
  ASSERT_TRUE(run_retention_pass(*store, kNow));
  EXPECT_FALSE(get(week).video_path);
  EXPECT_TRUE(get(six).video_path);
  EXPECT_TRUE(get(week).deliverable_path);
  set("video_retention_days", "0");
  set("deliverable_retention_days", "-1");
  // A limit of 0 makes the 6-day-old video due, and -1 does the same for both deliverables: a
  // negative limit does not switch deletion off.
  ASSERT_TRUE(run_retention_pass(*store, kNow));
  EXPECT_FALSE(get(six).video_path);
  EXPECT_FALSE(get(six).deliverable_path);
  EXPECT_FALSE(get(week).deliverable_path);
}

// A path is cleared from its row when the file is gone, but kept when deletion is refused or
// fails, so the next pass tries it again.
TEST_F(Maintenance, DeletionRefusesKeepsAndClears) {
  const std::string old = started(days(100));
  auto upper = row("upper", old);
  auto mkv = row("mkv", old);
  auto gone = row("gone", old);
  auto folder = row("folder", old);
  auto loop = row("loop", old);
  // The extension check is case-sensitive: ".MP4" is refused just like ".mkv", and the file stays.
  ASSERT_TRUE(storage::set_video(*store, upper, media("upper_video.MP4"), std::nullopt));
  ASSERT_TRUE(storage::set_video(*store, mkv, media("mkv_video.mkv"), std::nullopt));
  // No file is written for this path. The pass treats "not found" as already deleted: it clears
  // the column and logs nothing.
  ASSERT_TRUE(storage::set_video(*store, gone, (dir / "gone_video.mp4").string(), std::nullopt));
  fs::create_directory(dir / "folder_video.mp4");
  ASSERT_TRUE(storage::set_video(*store, folder, (dir / "folder_video.mp4").string(), std::nullopt));
  // A look-up that fails other than "not found" (root passes permission checks; a loop does not).
  fs::create_symlink(dir / "loop", dir / "loop");
  ASSERT_TRUE(storage::set_video(*store, loop, (dir / "loop" / "x_video.mp4").string(), std::nullopt));

  const std::string d = dir.path().string();
  // The rows share one start time and are visited from the highest id down, so the lines come as
  // loop, folder, mkv, upper. The row "gone" sits between folder and mkv and adds no line.
  const std::string one_pass = "brindle: retention failed to delete " + d + "/loop/x_video.mp4: Too many levels of symbolic links (os error 40)\n"
                               "brindle: retention failed to delete " + d + "/folder_video.mp4: Is a directory (os error 21)\n"
                               "brindle: retention refused to delete non-video path " + d + "/mkv_video.mkv\n"
                               "brindle: retention refused to delete non-video path " + d + "/upper_video.MP4\n";
  // The second pass must print the same four lines, since the kept paths are met again and "gone"
  // was silent the first time too.
  for (int pass = 0; pass < 2; ++pass) {
    brindle_test::StderrCapture err;
    ASSERT_TRUE(run_retention_pass(*store, kNow));
    EXPECT_EQ(err.take(), one_pass);
  }
  EXPECT_TRUE(fs::exists(dir / "upper_video.MP4"));
  EXPECT_TRUE(get(upper).video_path);
  EXPECT_TRUE(get(mkv).video_path);
  EXPECT_FALSE(get(gone).video_path);
  EXPECT_TRUE(fs::is_directory(dir / "folder_video.mp4"));
  EXPECT_TRUE(get(folder).video_path);
  EXPECT_TRUE(get(loop).video_path);

  brindle_test::StderrCapture err;
  // The explicit lengths keep the embedded null byte in both strings; built from the plain
  // literal, each would end at it. The call must report the whole name as invalid, because a C
  // path cut at the null would name a different file, "a".
  EXPECT_FALSE(delete_expired_media(std::string("a\0b.mp4", 7)));
  EXPECT_EQ(err.take(), std::string("brindle: retention failed to delete a\0b.mp4: Invalid argument (os error 22)\n", 76));
}

// Runs startup_maintenance directly on the test's thread, so its effects can be checked as soon as
// it returns. A retention pass that fails is logged here, and the start-up signal is still sent.
TEST_F(Maintenance, TheMaintenanceThreadBody) {
  const std::string old = started(days(40));
  // Newest first: the row whose clearing fails ends the pass before the older ones.
  auto older = row("older", old);
  auto blocked = row("blocked", old);
  auto orphan = row("orphan", started(days(20)));
  auto newest = row("newest", old);
  ASSERT_TRUE(storage::set_recording_error(*store, orphan, "interrupted"));
  media("orphan_video.mp4");
  // The first element fixes the list's type as a pair; the bare braces after it are converted to
  // that type.
  for (auto [id, stem] : {std::pair{older, "older"}, {blocked, "blocked"}, {newest, "newest"}})
    ASSERT_TRUE(storage::set_deliverable_path(*store, id, media(std::string(stem) + "_deliverable.mp4")));
  // Deliverables are 40 days old and due at 30, so the pass reaches this row's update and fails
  // there. A failed column update ends the pass, unlike a failed file deletion, which is logged
  // and passed over.
  exec_sql(db, "CREATE TRIGGER keep BEFORE UPDATE OF deliverable_path ON recordings WHEN OLD.id = " +
                   std::to_string(blocked) + " BEGIN SELECT RAISE(ABORT, 'clear refused'); END");

  // One slot of capacity lets the signal wait in the channel, as nobody is receiving while
  // startup_maintenance runs on this thread.
  auto [tx, rx] = make_channel<Unit>(1);
  brindle_test::StderrCapture err;
  startup_maintenance(store, std::move(tx), kNow);
  std::string log = err.take();
  EXPECT_EQ(log.rfind("brindle: retention pass failed: clear refused", 0), 0u) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_TRUE(rx.try_recv());

  EXPECT_FALSE(get(newest).deliverable_path);
  // The adopted video was due in the same pass.
  EXPECT_FALSE(fs::exists(dir / "orphan_video.mp4"));
  // At 20 days the video is past the default of 14, so adoption links it and retention then
  // deletes it. Clearing the path leaves the video error that adoption set.
  EXPECT_FALSE(get(orphan).video_path);
  EXPECT_EQ(get(orphan).video_error, "interrupted");
  // The blocked row's file is gone but its column kept; the older row was not visited.
  EXPECT_TRUE(get(blocked).deliverable_path);
  EXPECT_TRUE(fs::exists(dir / "older_deliverable.mp4"));
  EXPECT_TRUE(get(older).deliverable_path);
}

}  // namespace
}  // namespace brindle::app
