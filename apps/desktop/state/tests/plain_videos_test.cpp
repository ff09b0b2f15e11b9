/*
 * Checks that start-up maintenance turns fragmented MP4 screen videos into plain ones with a
 * single index. startup_maintenance first adopts the videos of crashed recordings, then signals
 * that start-up may go on, and after that makes the copies, asking the given free-space function
 * before each. A copy is built beside the video as ".partial". When one cannot be made, the
 * fragmented video stays linked and unchanged, and a later start tries again.
 */
#include "brindle/app/plain_videos.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "brindle/app/maintenance.hpp"
#include "brindle/encoding.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/video/disk_space.hpp"
#include "brindle/video/mp4_unfragment.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "interrupted_video.hpp"
#include "media_probe.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using brindle_test::read_file;
using brindle_test::write_file;
using brindle_video_test::count_boxes;
using brindle_video_test::last_box;
using brindle_video_test::packet_table;
using brindle_video_test::probe_video;
using brindle_video_test::write_interrupted_video;

// Counts matches at the very start of the log or right after a newline, so the prefix in the
// middle of a line is not counted. The test for position 0 comes first because there is no
// character before it to look at.
std::size_t count_lines_starting(const std::string& log, const std::string& prefix) {
  std::size_t n = 0;
  for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1))
    n += at == 0 || log[at - 1] == '\n';
  return n;
}

struct PlainVideos : ::testing::Test {
  brindle_test::TempDir dir{"brindle-plain-videos"};
  fs::path db = dir / "brindle.db";
  std::shared_ptr<storage::Storage> store = storage::Storage::open(db).value();
  // Read once per test, so rows and passes share the same time. Rows are an hour old, far below
  // the default age limits, so retention leaves their videos alone.
  const Clock::time_point now = Clock::now();

  // A screen recording with its two track files; its video is "{stem}_video.mp4".
  std::int64_t row(const std::string& stem) {
    const std::string base = (dir / stem).string();
    write_file(base + "_mic.ogg", "mic");
    write_file(base + "_sys.ogg", "sys");
    return storage::create_recording(*store, {rfc3339_utc(now - 1h).value(), std::nullopt, std::nullopt, "cloud",
                                              base + "_mic.ogg", base + "_sys.ogg", "screen", false})
        .value();
  }
  // The row as the recovery at start-up leaves a recording cut off by a crash.
  std::int64_t crashed(const std::string& stem) {
    // The "interrupted" error is what makes the row a candidate for adoption; no video is linked
    // here, since that is the work of the pass.
    auto id = row(stem);
    EXPECT_TRUE(storage::set_recording_error(*store, id, "interrupted"));
    return id;
  }
  fs::path video(const std::string& stem) { return dir / (stem + "_video.mp4"); }
  storage::Recording get(std::int64_t id) { return storage::get_recording(*store, id).value().value(); }
};

TEST_F(PlainVideos, AdoptedAndOlderFragmentedVideosAreMadePlainAfterStartUpIsSignalled) {
  // Cut off by a crash (the writer's cut fragments are the video engine's to test), adopted by
  // this pass.
  auto adopted = crashed("adopted");
  ASSERT_TRUE(write_interrupted_video(video("adopted")));
  // Taken before the pass, to show afterwards that the rewrite kept the same packets.
  const auto adopted_packets = packet_table(video("adopted"));
  // Finished while its volume was too full for the copy (or before finished videos were made
  // plain): linked, no video error, still in fragments.
  auto older = row("older");
  ASSERT_TRUE(write_interrupted_video(video("older")));
  ASSERT_TRUE(storage::set_video(*store, older, video("older").string(), std::nullopt));
  const auto older_packets = packet_table(video("older"));
  // Already plain, and a file that is no MP4: untouched.
  auto plain = row("plain");
  ASSERT_TRUE(write_interrupted_video(video("plain")));
  ASSERT_TRUE(video::rewrite_unfragmented(video("plain")));
  ASSERT_TRUE(storage::set_video(*store, plain, video("plain").string(), std::nullopt));
  auto text = row("text");
  write_file(video("text"), "media");
  ASSERT_TRUE(storage::set_video(*store, text, video("text").string(), std::nullopt));
  // A video gone, with the copy a crash cut off beside it.
  auto gone = row("gone");
  ASSERT_TRUE(storage::set_video(*store, gone, video("gone").string(), std::nullopt));
  // The leftover copy has to go even though its video no longer exists and there is nothing to
  // rewrite.
  write_file(video("gone").string() + ".partial", "half a copy");
  // Contents and write time are both kept, as a rewrite that gave the same bytes would show up in
  // the time alone.
  const std::string plain_before = read_file(video("plain"));
  const auto plain_time = fs::last_write_time(video("plain"));

  // The free-space question comes right before each copy: by then start-up must have its signal.
  auto [tx, rx] = make_channel<Unit>(1);
  std::vector<bool> signalled_before;
  // The first call takes the signal from the channel and notes whether it was there; later calls
  // just add true, since it can be taken once. Two entries therefore also mean that space was
  // asked about twice, for "adopted" and "older" and not for the plain, text or gone files.
  FreeBytes free_bytes = [&signalled_before, &rx](const fs::path&) {
    signalled_before.push_back(signalled_before.empty() ? rx.try_recv().has_value() : true);
    return video::kUnknownFreeBytes;
  };
  brindle_test::StderrCapture err;
  startup_maintenance(store, std::move(tx), now, free_bytes);
  const std::string log = err.take();
  EXPECT_EQ(signalled_before, (std::vector<bool>{true, true})) << "start-up was made to wait for the copies";

  for (auto [id, stem, packets] : {std::tuple{adopted, "adopted", adopted_packets}, {older, "older", older_packets}}) {
    SCOPED_TRACE(stem);
    EXPECT_EQ(get(id).video_path, video(stem).string());
    // Fragments are stored in "moof" boxes, so a plain file has none, and its single "moov" index
    // comes after the media data.
    EXPECT_EQ(count_boxes(video(stem), "moof"), 0u);
    EXPECT_EQ(brindle_video_test::top_level_boxes(video(stem)).back(), "moov");
    // Guards the next comparison: two empty tables would be equal as well.
    ASSERT_GE(packets.size(), 60u);
    EXPECT_EQ(packet_table(video(stem)), packets);
    EXPECT_EQ(probe_video(video(stem)).frames, static_cast<std::int64_t>(packets.size()));
    EXPECT_FALSE(fs::exists(video(stem).string() + ".partial"));
    EXPECT_EQ(count_lines_starting(log, "brindle: screen video made plain: " + video(stem).string() + " ("), 1u)
        << log;
  }
  EXPECT_EQ(get(adopted).video_error, "interrupted");
  EXPECT_FALSE(get(older).video_error);
  EXPECT_EQ(read_file(video("plain")), plain_before);
  EXPECT_EQ(fs::last_write_time(video("plain")), plain_time);
  EXPECT_EQ(read_file(video("text")), "media");
  EXPECT_FALSE(fs::exists(video("gone").string() + ".partial"));
  // The two lines are the ones matched above, so the plain, text and gone rows must log nothing.
  EXPECT_EQ(count_lines_starting(log, "brindle: "), 2u) << log;
}

// Two ways to fail: "full" is stopped by the space check before copying, "unreadable" passes that
// check and fails when the file is opened.
TEST_F(PlainVideos, AVideoThatCannotBeMadePlainStaysFragmentedAndAdopted) {
  struct Case {
    const char* stem;
    bool room;
    bool readable;
  };
  const std::vector<Case> cases = {{"full", false, true}, {"unreadable", true, false}};
  std::vector<std::int64_t> ids;
  std::vector<std::string> before;
  for (const auto& c : cases) {
    ids.push_back(crashed(c.stem));
    ASSERT_TRUE(write_interrupted_video(video(c.stem)));
    if (!c.readable) {
      // Its sample description is lost: FFmpeg cannot open the file.
      std::string bytes = read_file(video(c.stem));
      // A box starts with a 4-byte size followed by its 4-byte type, so offset + 4 is the type.
      // "free" has the same length, so no other byte moves; readers skip such a box and the index
      // is lost.
      bytes.replace(last_box(video(c.stem), "moov").offset + 4, 4, "free");
      write_file(video(c.stem), bytes);
    }
    before.push_back(read_file(video(c.stem)));
  }
  const auto full_packets = packet_table(video("full"));
  const fs::path full = video("full");
  // Reports one byte less than kDiskLowBytes plus the size of the video: the copy has to fit and
  // still leave the low-space reserve. Other paths get the unknown value, which does not hold a
  // copy back.
  FreeBytes free_bytes = [full](const fs::path& p) {
    return p == full ? video::kDiskLowBytes + fs::file_size(p) - 1 : video::kUnknownFreeBytes;
  };
  auto [tx, rx] = make_channel<Unit>(1);
  brindle_test::StderrCapture err;
  startup_maintenance(store, std::move(tx), now, free_bytes);
  const std::string log = err.take();
  EXPECT_TRUE(rx.try_recv());

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].stem);
    const fs::path path = video(cases[i].stem);
    // Adoption stands although the copy failed: the row is linked and marked, the bytes are as
    // before, and no partial file is left.
    EXPECT_EQ(get(ids[i]).video_path, path.string());
    EXPECT_EQ(get(ids[i]).video_error, "interrupted");
    EXPECT_EQ(read_file(path), before[i]);
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
  }
  // before[0] belongs to "full", the first case. The closing newline pins the whole line,
  // including both byte counts.
  EXPECT_EQ(count_lines_starting(log, "brindle: screen video left fragmented: " + full.string() + ": " +
                                          std::to_string(video::kDiskLowBytes + before[0].size() - 1) +
                                          " bytes free, too little for a plain copy of " +
                                          std::to_string(before[0].size()) + " bytes\n"),
            1u)
      << log;
  // The text after the function's name comes from FFmpeg, so it is left open.
  EXPECT_EQ(count_lines_starting(log, "brindle: screen video left fragmented: " + video("unreadable").string() +
                                          ": avformat_open_input: "),
            1u)
      << log;
  EXPECT_EQ(count_lines_starting(log, "brindle: "), 2u) << log;

  // The next start with room to spare makes the first one plain.
  auto [tx2, rx2] = make_channel<Unit>(1);
  brindle_test::StderrCapture again;
  // "full" is now linked but still in fragments, so this start finds it through its video path and
  // not through adoption. "unreadable" is still broken, so the log is taken but not checked.
  startup_maintenance(store, std::move(tx2), now, [](const fs::path&) { return video::kUnknownFreeBytes; });
  (void)again.take();
  EXPECT_EQ(count_boxes(full, "moof"), 0u);
  EXPECT_EQ(packet_table(full), full_packets);
}

}  // namespace
}  // namespace brindle::app
