/*
 * Drives Mp4Writer against real files in temporary folders, then judges the result by counting MP4
 * boxes and decoding the video. The usual path is make_writer(), write_frame() with a BGRA buffer,
 * its size and a time, then finish() on the moved writer, which yields the number of frames
 * written. While recording, the file grows by fragments (moof boxes) that can be read without a
 * finish. finish() turns them into one plain file, or leaves the fragments in place when that
 * rewrite fails.
 */
#include "brindle/video/mp4_writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "brindle_test/temp_dir.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

using brindle_video_test::count_boxes;
using brindle_video_test::first_frame_rgb;
using brindle_video_test::probe_video;
using brindle_video_test::solid_bgra;
using brindle_video_test::top_level_boxes;

// One frame at 30 fps in units of 100 ns: 10,000,000 / 30, truncated.
constexpr std::int64_t kFrame = 333'333;

// A frame whose colour changes with n, so the encoder has something to do.
std::vector<std::uint8_t> moving_frame(std::uint32_t w, std::uint32_t h, int n) {
  // Four bytes a pixel in BGRA order. The size_t operand comes first so that the product is not
  // computed in 32 bits.
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      // The blue and green ramps wrap modulo 256 and shift with n; red is a checkerboard of
      // 16-pixel squares that inverts on each frame, since adding 1 to n flips the parity.
      p[0] = static_cast<std::uint8_t>(x + n * 4);
      p[1] = static_cast<std::uint8_t>(y + n * 2);
      p[2] = static_cast<std::uint8_t>((x / 16 + y / 16 + n) % 2 ? 220 : 30);
      p[3] = 255;
    }
  return px;
}

// The rate is fixed at 30 fps to match kFrame. EXPECT is used because gtest's ASSERT macros return
// without a value, which a function with a result can't do.
Mp4Writer make_writer(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h) {
  auto writer = Mp4Writer::create(path, w, h, 30, 4'000'000);
  EXPECT_TRUE(writer) << writer.error().format_chain();
  return std::move(*writer);
}

TEST(Mp4Writer, WritesFragmentsWhileRecordingAndAPlainFileWhoseTimelineStartsAtZeroWhenFinished) {
  brindle_test::TempDir dir;
  const auto path = dir / "rec_video.mp4";
  Mp4Writer writer = make_writer(path, 640, 360);
  const std::int64_t origin = 12'345'678;  // the recording's first frame is not at the start reference
  // 90 frames at 30 fps make 3 seconds: frames 0-29 and 30-59 fill two closed fragments, and 60-89
  // are still pending when the boxes are counted.
  for (int n = 0; n < 90; ++n) {
    auto px = moving_frame(640, 360, n);
    ASSERT_TRUE(writer.write_frame(px, 640, 360, origin + n * kFrame));
  }
  // One fragment per second of video (keyframes about a second apart); the third is still open.
  auto writing = top_level_boxes(path);
  // Guards the index below: with fewer than two boxes, writing[1] would read past the end.
  ASSERT_GE(writing.size(), 2u);
  EXPECT_EQ(writing[1], "moov");
  EXPECT_EQ(count_boxes(path, "moof"), 2u);
  auto frames = std::move(writer).finish();
  ASSERT_TRUE(frames) << frames.error().format_chain();
  EXPECT_EQ(*frames, 90u);

  auto p = probe_video(path);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.codec_name, "h264");
  EXPECT_NE(p.format_name.find("mp4"), std::string::npos);
  EXPECT_EQ(p.width, 640);
  EXPECT_EQ(p.height, 360);
  EXPECT_EQ(p.frames, 90);
  EXPECT_NEAR(p.duration, 3.0, 0.05);
  // The writer was fed times from 12,345,678 upwards, so a zero start shows that the first frame's
  // time is subtracted.
  EXPECT_DOUBLE_EQ(p.start_time, 0.0);

  // Finished: one sample table for the whole file, no fragments, no copy left beside it.
  auto boxes = top_level_boxes(path);
  ASSERT_GE(boxes.size(), 3u);
  EXPECT_EQ(boxes.front(), "ftyp");
  EXPECT_EQ(boxes.back(), "moov");
  EXPECT_EQ(count_boxes(path, "moov"), 1u);
  EXPECT_EQ(count_boxes(path, "moof"), 0u);
  EXPECT_EQ(count_boxes(path, "mfra"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "rec_video.mp4.partial"));
  // Masking with perms::all keeps only the nine rwx bits; the finished file must be readable and
  // writable by its owner and closed to group and others.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Mp4Writer, AFinishWhoseRewriteFailsKeepsTheFragmentedFile) {
  brindle_test::TempDir dir;
  const auto path = dir / "rec_video.mp4";
  // The rewrite's copy cannot be made where a folder that is not empty holds its name.
  std::filesystem::create_directories(dir / "rec_video.mp4.partial" / "keep");
  Mp4Writer writer = make_writer(path, 320, 240);
  for (int n = 0; n < 45; ++n) {
    auto px = moving_frame(320, 240, n);
    ASSERT_TRUE(writer.write_frame(px, 320, 240, n * kFrame));
  }
  auto frames = std::move(writer).finish();
  // A failed rewrite isn't an error to the caller: finish() still succeeds and reports the full
  // count.
  ASSERT_TRUE(frames) << frames.error().format_chain();
  EXPECT_EQ(*frames, 45u);
  // Frames 0-29 fill the first fragment; finish() closes the second with the remaining 15, so no
  // frame is lost.
  EXPECT_EQ(count_boxes(path, "moof"), 2u);
  auto p = probe_video(path);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.frames, 45);
}

TEST(Mp4Writer, UnfinishedFileStillDecodesUpToItsLastFragment) {
  brindle_test::TempDir dir;
  const auto path = dir / "crash_video.mp4";
  const auto copy = dir / "copy_video.mp4";
  {
    // The inner block destroys the writer before the file is probed below.
    Mp4Writer writer = make_writer(path, 320, 240);
    bool copied = false;
    for (int n = 0; n < 75; ++n) {
      auto px = moving_frame(320, 240, n);
      ASSERT_TRUE(writer.write_frame(px, 320, 240, n * kFrame));
      // The copy is taken once, right after the frame that brings the first fragment to disk;
      // later frames skip the box count.
      if (!copied && count_boxes(path, "moof") == 1) {
        std::filesystem::copy_file(path, copy);  // what a reader sees mid-recording
        copied = true;
      }
    }
    ASSERT_TRUE(copied);
    // Dropped without finishing, as after a crash.
  }
  auto mid = probe_video(copy);
  ASSERT_EQ(mid.error, "");
  EXPECT_EQ(mid.codec_name, "h264");
  EXPECT_GE(mid.frames, 30);
  auto left = probe_video(path);
  ASSERT_EQ(left.error, "");
  EXPECT_GE(left.frames, 60);  // two finished fragments; the third was still being filled
}

TEST(Mp4Writer, FitsTheOutputIntoFullHdWithEvenSizes) {
  struct Case {
    std::uint32_t w, h;
    int out_w, out_h;
  };
  // 2560x1440 is scaled by 0.75, 1x1 is raised to the minimum of 2x2, and 1367x769 loses one pixel
  // each way to become even.
  for (const Case& c : {Case{2560, 1440, 1920, 1080}, Case{1, 1, 2, 2}, Case{1367, 769, 1366, 768}}) {
    brindle_test::TempDir dir;
    const auto path = dir / "fit_video.mp4";
    Mp4Writer writer = make_writer(path, c.w, c.h);
    EXPECT_EQ(writer.out_width(), static_cast<std::uint32_t>(c.out_w));
    auto px = solid_bgra(c.w, c.h, 10, 200, 30);
    // Frames are passed at their source size, not at out_width(); the writer does the scaling.
    ASSERT_TRUE(writer.write_frame(px, c.w, c.h, 0));
    ASSERT_TRUE(std::move(writer).finish());
    auto p = probe_video(path);
    ASSERT_EQ(p.error, "") << c.w << "x" << c.h;
    EXPECT_EQ(p.width, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(p.height, c.out_h) << c.w << "x" << c.h;
  }
}

TEST(Mp4Writer, StretchesAFrameOfAnotherSizeOverTheWholePicture) {
  brindle_test::TempDir dir;
  const auto path = dir / "stretch_video.mp4";
  Mp4Writer writer = make_writer(path, 1920, 1080);
  // 1000 x 1000: left half red, right half blue. Letterboxing would leave black bars at the sides.
  std::vector<std::uint8_t> px = solid_bgra(1000, 1000, 0, 0, 255);
  for (std::size_t y = 0; y < 1000; ++y)
    for (std::size_t x = 500; x < 1000; ++x) {
      // Only blue (byte 0) and red (byte 2) change; green is already 0.
      px[(y * 1000 + x) * 4] = 255;
      px[(y * 1000 + x) * 4 + 2] = 0;
    }
  ASSERT_TRUE(writer.write_frame(px, 1000, 1000, 0));
  ASSERT_TRUE(std::move(writer).finish());
  auto rgb = first_frame_rgb(path);
  ASSERT_EQ(rgb.size(), 1920u * 1080 * 3);
  // The decoded picture is RGB with three bytes a pixel, so index 0 is red and 2 is blue, the
  // reverse of the BGRA input.
  auto at = [&](std::size_t x, std::size_t y) { return &rgb[(y * 1920 + x) * 3]; };
  // Letterboxed, the square would be 1080 wide with 420-pixel bars, so x = 40 and x = 1880 would
  // be black. The limits are loose because H.264 is lossy.
  EXPECT_GT(at(40, 540)[0], 200);   // red reaches the left edge
  EXPECT_LT(at(40, 540)[2], 60);
  EXPECT_GT(at(1880, 540)[2], 200);  // blue reaches the right edge
  EXPECT_LT(at(1880, 540)[0], 60);
}

TEST(Mp4Writer, SkipsAndCountsFramesWhoseTimeDoesNotAdvance) {
  brindle_test::TempDir dir;
  const auto path = dir / "pts_video.mp4";
  Mp4Writer writer = make_writer(path, 64, 64);
  auto px = solid_bgra(64, 64, 1, 2, 3);
  ASSERT_TRUE(writer.write_frame(px, 64, 64, -500));  // the first frame is written whatever its time
  // A repeated or earlier time is skipped, yet the call succeeds; only the drop counter shows it.
  // Of the five calls, the first and fourth are written.
  ASSERT_TRUE(writer.write_frame(px, 64, 64, -500));
  ASSERT_TRUE(writer.write_frame(px, 64, 64, -501));
  ASSERT_TRUE(writer.write_frame(px, 64, 64, -500 + kFrame));
  ASSERT_TRUE(writer.write_frame(px, 64, 64, -500 + kFrame));
  EXPECT_EQ(writer.frames_written(), 2u);
  EXPECT_EQ(writer.frames_dropped(), 3u);
  // last_pts() stays on the caller's timeline, here 332,833, and isn't shifted to start at zero.
  EXPECT_EQ(writer.last_pts(), -500 + kFrame);
  // Capture starts just before finish(), which prints the drop summary; the second writer below
  // has no drops and must print nothing.
  testing::internal::CaptureStderr();
  auto frames = std::move(writer).finish();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(frames);
  EXPECT_EQ(*frames, 2u);
  EXPECT_EQ(err, "video-engine: Mp4Writer dropped 3 frame(s) with non-monotonic PTS\n");
  EXPECT_EQ(probe_video(path).frames, 2);

  Mp4Writer quiet = make_writer(dir / "quiet_video.mp4", 64, 64);
  ASSERT_TRUE(quiet.write_frame(px, 64, 64, 0));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(std::move(quiet).finish());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Mp4Writer, RefusesABufferOfTheWrongLengthAndStaysUsable) {
  brindle_test::TempDir dir;
  Mp4Writer writer = make_writer(dir / "short_video.mp4", 100, 100);
  // One byte short of 100 * 100 * 4 = 40,000.
  std::vector<std::uint8_t> short_buffer(39'999);
  auto r = writer.write_frame(short_buffer, 100, 100, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), "кадр 100x100: буфер 39999 байт вместо 40000");
  // The refused frame must leave no time behind: had 0 been recorded, the good frame at time 0
  // below would be skipped as not advancing.
  EXPECT_EQ(writer.last_pts(), std::nullopt);
  EXPECT_EQ(writer.frames_written(), 0u);
  auto px = solid_bgra(100, 100, 0, 0, 0);
  EXPECT_TRUE(writer.write_frame(px, 100, 100, 0));
  EXPECT_EQ(writer.frames_written(), 1u);
}

TEST(Mp4Writer, CreateChecksItsArgumentsAndReportsAnUnopenableFile) {
  brindle_test::TempDir dir;
  // Width and fps are both zero here, so the message also pins the order: fps is checked before
  // the size.
  auto a = Mp4Writer::create(dir / "a.mp4", 0, 10, 0, 1);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().format_chain(), "fps must be > 0");
  auto b = Mp4Writer::create(dir / "b.mp4", 10, 0, 30, 1);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().format_chain(), "width/height must be > 0");
  auto c = Mp4Writer::create(dir / "missing" / "c.mp4", 10, 10, 30, 4'000'000);
  ASSERT_FALSE(c);
  // The outer text names the step that failed and the root gives the system's reason, here a
  // parent folder that doesn't exist.
  EXPECT_EQ(c.error().outer(), "MFCreateSinkWriterFromURL");
  EXPECT_EQ(c.error().root(), "No such file or directory");
  // Byte 0xff can't occur in UTF-8; the message shows it as the replacement character U+FFFD (ef
  // bf bd).
  auto d = Mp4Writer::create(dir / "bad\xff.mp4", 10, 10, 30, 4'000'000);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().format_chain(), "path is not valid UTF-8: " + (dir / "bad\xef\xbf\xbd.mp4").string());
}

TEST(Mp4Writer, SampleDurationIsOneFrameInMediaUnits) {
  brindle_test::TempDir dir;
  EXPECT_EQ(make_writer(dir / "d30.mp4", 16, 16).sample_duration(), 333'333);
  // Calls create() directly because make_writer() fixes 30 fps. 10,000,000 / 7 = 1,428,571.4, so
  // the fraction is cut off.
  auto seven = Mp4Writer::create(dir / "d7.mp4", 16, 16, 7, 1'000'000);
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->sample_duration(), 1'428'571);
}

}  // namespace
}  // namespace brindle::video
