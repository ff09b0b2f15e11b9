/*
 * Checks the rewrite of a fragmented recording into a plain MP4 on files left by a writer that
 * never finished. The tests cut or alter such a file, note what a reader can still get from it,
 * run make_plain and compare packet by packet. Since make_plain replaces the file under its own
 * name, the expected values are always taken before the call. Failed rewrites must leave the bytes
 * untouched and no partial copy behind.
 */
#include "brindle/video/mp4_unfragment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "brindle/video/disk_space.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle_test/temp_dir.hpp"
#include "interrupted_video.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

namespace fs = std::filesystem;
using brindle_test::read_file;
using brindle_test::write_file;
using brindle_video_test::count_boxes;
using brindle_video_test::last_box;
using brindle_video_test::Mp4Box;
using brindle_video_test::packet_table;
using brindle_video_test::probe_video;
using brindle_video_test::solid_bgra;
using brindle_video_test::write_interrupted_video;
using brindle_video_test::top_level_boxes;

// One frame at 30 a second, in 100 ns units.
constexpr std::int64_t kFrame = 333'333;

// ASSERT_TRUE works only in a function returning void, hence the wrapper. A failure here is
// recorded but returns only from this helper, not from the calling test.
void write_interrupted(const fs::path& path) { ASSERT_TRUE(write_interrupted_video(path)); }

// The size column of a packet_table line.
std::uint64_t frame_size(const std::string& line) {
  // Steps past three commas to the fourth column; stoull then stops at the next comma.
  // "0.1,0.1,0.033,1234,K__" gives 1234. The line must hold those commas, as a failed find would
  // start again at 0.
  std::size_t at = 0;
  for (int comma = 0; comma < 3; ++comma) at = line.find(',', at) + 1;
  return std::stoull(line.substr(at));
}

TEST(Mp4Unfragment, AFileCutOffByACrashBecomesPlainWithEveryWholeFrameAndItsTimes) {
  enum class Cut { None, InLastMedia, InLastHeader };
  for (Cut cut : {Cut::None, Cut::InLastMedia, Cut::InLastHeader}) {
    SCOPED_TRACE(static_cast<int>(cut));
    brindle_test::TempDir dir;
    const fs::path path = dir / "rec_video.mp4";
    const fs::path reference = dir / "reference.mp4";
    write_interrupted(path);
    ASSERT_EQ(count_boxes(path, "moof"), 3u);
    // What a reader gets from the file as the crash left it.
    std::vector<std::string> expected;
    // Nothing is cut: the writer just never finished, and each packet on disk must survive.
    if (cut == Cut::None) {
      expected = packet_table(path);
    } else if (cut == Cut::InLastMedia) {
      const Mp4Box mdat = last_box(path, "mdat");
      // The full list is read while the file is whole; it supplies the frame sizes for working out
      // which frames survive the cut.
      const auto all = packet_table(path);
      fs::copy_file(path, reference);
      // Without the last media box, the reference gives the number of frames that come before the
      // last fragment.
      fs::resize_file(reference, mdat.offset);
      const std::size_t before_fragment = packet_table(reference).size();
      const std::uint64_t end = mdat.offset + mdat.size / 2;
      fs::resize_file(path, end);
      // The fragment's frames lie one after the other in its media box: those that end before
      // the cut are whole.
      std::uint64_t at = mdat.offset + 8;
      // With a box at 1000 of size 208 the cut is at 1104. Frames of 40, 30 and 50 bytes from 1008
      // end at 1048, 1078 and 1128, so two more count as whole.
      std::size_t whole = before_fragment;
      while (whole < all.size() && at + frame_size(all[whole]) <= end) at += frame_size(all[whole++]);
      // Both checks make sure that the cut really falls among the last fragment's frames, with at
      // least one kept and one lost; otherwise the case would prove nothing.
      ASSERT_GT(whole, before_fragment);
      ASSERT_LT(whole, all.size());
      expected.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(whole));
    } else {
      const Mp4Box moof = last_box(path, "moof");
      fs::resize_file(path, moof.offset + moof.size / 2);
      // FFmpeg refuses a file whose last fragment header is cut: what is left is the file
      // before that fragment.
      EXPECT_TRUE(packet_table(path).empty());
      fs::copy_file(path, reference);
      fs::resize_file(reference, moof.offset);
      expected = packet_table(reference);
    }
    // Keeps the comparison below from passing on an empty or very short list.
    ASSERT_GE(expected.size(), 60u);
    // A leftover partial file must neither stop the rewrite nor remain after it.
    write_file(dir / "rec_video.mp4.partial", "left by a crash during an earlier rewrite");
    ASSERT_EQ(is_fragmented_mp4(path), true);

    // The second call, in the message, runs only when the first has failed.
    ASSERT_TRUE(make_plain(path, kUnknownFreeBytes)) << make_plain(path, kUnknownFreeBytes).error().format_chain();

    auto boxes = top_level_boxes(path);
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes.front(), "ftyp");
    // In a plain file the index comes last, after the media.
    EXPECT_EQ(boxes.back(), "moov");
    EXPECT_EQ(count_boxes(path, "moof"), 0u);
    EXPECT_EQ(is_fragmented_mp4(path), false);
    // The same packets at the same times with the same durations, sizes and keyframes.
    EXPECT_EQ(packet_table(path), expected);
    auto p = probe_video(path);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.frames, static_cast<std::int64_t>(expected.size()));
    EXPECT_FALSE(fs::exists(dir / "rec_video.mp4.partial"));
    // Readable and writable by the owner only, mode 0600.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST(Mp4Unfragment, ACopyThatCannotBeMadeLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    // Damages the file before the rewrite; a lambda without captures converts to this pointer.
    void (*spoil)(const fs::path&);
    bool room;
    const char* error;  // the whole chain, when it is ours
  };
  const std::vector<Case> cases = {
      {"the copy would take the volume under its low mark", [](const fs::path&) {}, false, nullptr},
      {"only the header reached the disk",
       [](const fs::path& p) {
         const Mp4Box moov = last_box(p, "moov");
         // Cuts right behind the moov box, which drops all fragments and leaves a header that
         // describes no frames.
         fs::resize_file(p, moov.offset + moov.size);
       },
       true, "no frame to copy"},
      {"no sample description",
       [](const fs::path& p) {
         std::string bytes = read_file(p);
         // The type sits 4 bytes into the box, after the size. The new name is just as long, so no
         // size or offset changes, but readers now skip the box as free space.
         bytes.replace(last_box(p, "moov").offset + 4, 4, "free");
         write_file(p, bytes);
       },
       true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    brindle_test::TempDir dir;
    const fs::path path = dir / "rec_video.mp4";
    write_interrupted(path);
    c.spoil(path);
    // Taken after the damage, since that is the state that must be kept.
    const std::string before = read_file(path);
    // One byte too few: after a copy as large as the file, the volume would have kDiskLowBytes - 1
    // left.
    const std::uint64_t free_bytes = c.room ? kUnknownFreeBytes : kDiskLowBytes + before.size() - 1;

    auto plain = make_plain(path, free_bytes);
    ASSERT_FALSE(plain);
    if (!c.room) {
      EXPECT_EQ(plain.error().format_chain(), std::to_string(free_bytes) +
                                                  " bytes free, too little for a plain copy of " +
                                                  std::to_string(before.size()) + " bytes");
    } else if (c.error) {
      EXPECT_EQ(plain.error().format_chain(), c.error);
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_FALSE(fs::exists(dir / "rec_video.mp4.partial"));
  }
  // Exactly the low mark left after the copy is room enough.
  brindle_test::TempDir dir;
  const fs::path path = dir / "rec_video.mp4";
  write_interrupted(path);
  // The other side of that limit, with one byte more than the refused case.
  EXPECT_TRUE(make_plain(path, kDiskLowBytes + fs::file_size(path)));
  EXPECT_EQ(count_boxes(path, "moof"), 0u);
}

TEST(Mp4Unfragment, OnlyAnMp4WithFragmentsCountsAsFragmented) {
  brindle_test::TempDir dir;
  const fs::path interrupted = dir / "a_video.mp4";
  write_interrupted(interrupted);
  const fs::path finished = dir / "b_video.mp4";
  {
    auto writer = Mp4Writer::create(finished, 320, 240, 30, 4'000'000);
    ASSERT_TRUE(writer);
    // More than a second of video, finished properly this time, for comparison with the
    // interrupted file.
    for (int n = 0; n < 40; ++n) ASSERT_TRUE(writer->write_frame(solid_bgra(320, 240, 1, 2, 3), 320, 240, n * kFrame));
    ASSERT_TRUE(std::move(*writer).finish());
  }
  write_file(dir / "text.mp4", "media");
  write_file(dir / "empty.mp4", "");
  // A box that says it is a movie fragment, in a file that does not begin as an MP4.
  write_file(dir / "other.mp4", std::string("\0\0\0\x10moof\0\0\0\0\0\0\0\0", 16));

  EXPECT_EQ(is_fragmented_mp4(interrupted), true);
  EXPECT_EQ(is_fragmented_mp4(finished), false);
  for (const char* name : {"text.mp4", "empty.mp4", "other.mp4"}) EXPECT_EQ(is_fragmented_mp4(dir / name), false) << name;
  // A file that cannot be opened is an error, unlike the empty or foreign files above, which are
  // simply not fragmented.
  auto missing = is_fragmented_mp4(dir / "gone.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().format_chain(), "open: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace brindle::video
