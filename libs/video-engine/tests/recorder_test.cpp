// The whole recorder on the simulated capture platform in real time: threads, stop, panics,
// preview switch, low disk, and the file a killed recorder process leaves.
#include "brindle/video/recorder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include "brindle/clock.hpp"
#include "brindle/video/disk_space.hpp"
#include "brindle/video/sim_frame_source.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/temp_dir.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

using brindle_test::eventually;
using brindle_video_test::count_boxes;
using brindle_video_test::probe_video;
using namespace std::chrono_literals;

// Well over the capture's 33,333,333 ns spacing and its 10 ms polling pause, so every frame
// is taken.
constexpr std::int64_t kPeriod = 50'000'000;

SimSourceScript periodic(std::uint64_t count, std::uint32_t w = 320, std::uint32_t h = 180) {
  SimSourceScript s;
  s.real_time = true;
  s.period_ns = kPeriod;
  s.periodic_count = count;
  s.periodic_width = w;
  s.periodic_height = h;
  s.periodic_fill = {40, 80, 160, 255};
  return s;
}

std::uint64_t dropped_by_capture(const std::string& err) {
  std::smatch m;
  static const std::regex re("capture dropped ([0-9]+) frame");
  return std::regex_search(err, m, re) ? std::stoull(m[1]) : 0;
}

struct Calls {
  std::mutex m;
  std::vector<std::uint64_t> scenes;
  std::vector<std::string> errors;
  SceneCallback on_scene() {
    return [this](std::uint64_t ms) {
      std::lock_guard l(m);
      scenes.push_back(ms);
    };
  }
  VideoErrorCallback on_error() {
    return [this](std::string e) {
      std::lock_guard l(m);
      errors.push_back(std::move(e));
    };
  }
};

TEST(VideoRecorder, RecordsTheSimulatedSourceIntoAPlayableFile) {
  brindle_test::TempDir dir;
  const auto out = dir / "sim_video.mp4";
  const auto copy = dir / "sim_copy.mp4";
  auto platform = std::make_shared<SimCapturePlatform>(periodic(60));
  Calls calls;
  VideoSeams seams;
  seams.platform = platform;
  testing::internal::CaptureStderr();
  const std::int64_t start_ref = qpc_now_ns();
  auto rec = VideoRecorder::start("0x1", out, start_ref, calls.on_scene(), calls.on_error(), {}, seams);
  ASSERT_TRUE(rec);
  // A reader copying the file after its first fragment gets a playable video.
  ASSERT_TRUE(eventually([&] { return count_boxes(out, "moof") >= 1; }));
  std::filesystem::copy_file(out, copy);
  // Arrivals so far that never reached the encoder (lost to a full pool on a loaded machine, or
  // skipped unread): at most this many are missing from the copy's first fragment.
  const auto at_copy = platform->stats();
  const std::uint64_t lost_by_copy = at_copy.pool_overflow + (at_copy.fetched - at_copy.read);
  // Every arrival is either fetched or, on a loaded machine, lost to a full pool: wait for all
  // of them to be accounted for rather than for a count of fetched frames load may never reach.
  ASSERT_TRUE(eventually([&] {
    const auto s = platform->stats();
    return s.fetched + s.pool_overflow >= 60;
  }));
  VideoOutcome outcome = std::move(*rec).stop();
  const std::string err = testing::internal::GetCapturedStderr();
  // A frame fetched too soon after the last one is skipped unread by the capture, and a loaded
  // machine loses arrivals to a full pool (12 of 60 at load 100 on 15 cores): every arrival is
  // one of taken, skipped or lost, and what was taken is what the file holds (below).
  const auto final_stats = platform->stats();
  const std::uint64_t taken = final_stats.read;
  const std::uint64_t skipped = final_stats.fetched - final_stats.read;
  EXPECT_EQ(taken + skipped + final_stats.pool_overflow, 60u);
  EXPECT_GT(taken, 0u) << "skipped " << skipped << ", lost to a full pool " << final_stats.pool_overflow;

  EXPECT_EQ(outcome.error, std::nullopt) << err;
  ASSERT_TRUE(outcome.first_pts);
  EXPECT_GE(*outcome.first_pts, 0);
  EXPECT_EQ(outcome.frames, taken - dropped_by_capture(err)) << err;
  EXPECT_TRUE(calls.errors.empty());
  EXPECT_TRUE(calls.scenes.empty());  // one colour throughout

  auto p = probe_video(out);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.codec_name, "h264");
  EXPECT_EQ(p.width, 320);
  EXPECT_EQ(p.height, 180);
  EXPECT_EQ(p.frames, static_cast<std::int64_t>(outcome.frames));
  EXPECT_NEAR(p.duration, 60 * kPeriod / 1e9, 0.1);
  EXPECT_DOUBLE_EQ(p.start_time, 0.0);

  auto mid = probe_video(copy);
  ASSERT_EQ(mid.error, "");
  // A fragment is about a second (20 arrivals): what it lacks of them is what was lost.
  EXPECT_GE(mid.frames, 1);
  EXPECT_GE(static_cast<std::uint64_t>(mid.frames) + lost_by_copy + dropped_by_capture(err), 20u)
      << "copy frames " << mid.frames << ", lost by the copy " << lost_by_copy << ", dropped "
      << dropped_by_capture(err);
}

TEST(VideoRecorder, StopBeforeAnyFrameLeavesNoFile) {
  brindle_test::TempDir dir;
  SimSourceScript script;
  script.real_time = true;
  VideoSeams seams;
  seams.platform = std::make_shared<SimCapturePlatform>(script);
  Calls calls;
  auto rec = VideoRecorder::start("0x1", dir / "none_video.mp4", qpc_now_ns(), calls.on_scene(), calls.on_error(),
                                  {}, seams);
  ASSERT_TRUE(rec);
  std::this_thread::sleep_for(50ms);
  VideoOutcome outcome = std::move(*rec).stop();
  EXPECT_EQ(outcome.first_pts, std::nullopt);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.frames, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "none_video.mp4"));
}

TEST(VideoRecorder, AnUnknownSourceEndsTheVideoWithTheCapturesError) {
  brindle_test::TempDir dir;
  VideoSeams seams;
  seams.platform = std::make_shared<SimCapturePlatform>(periodic(10));
  Calls calls;
  auto rec = VideoRecorder::start("0x99", dir / "bad_video.mp4", qpc_now_ns(), calls.on_scene(), calls.on_error(),
                                  {}, seams);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(calls.m);
    return !calls.errors.empty();
  }));
  VideoOutcome outcome = std::move(*rec).stop();
  EXPECT_EQ(outcome.error, "capture source not found: 0x99");
  EXPECT_EQ(calls.errors, std::vector<std::string>{"capture source not found: 0x99"});
  EXPECT_EQ(outcome.frames, 0u);
}

// A platform whose source lookup throws: the capture thread ends abnormally.
class ThrowingPlatform : public SimCapturePlatform {
 public:
  using SimCapturePlatform::SimCapturePlatform;
  Result<ResolvedSource> resolve(std::string_view) override { throw std::runtime_error("broken platform"); }
};

TEST(VideoRecorder, StopReportsThreadsThatEndedAbnormally) {
  brindle_test::TempDir dir;
  Calls calls;
  {
    VideoSeams seams;
    seams.platform = std::make_shared<ThrowingPlatform>(periodic(10));
    auto rec = VideoRecorder::start("0x1", dir / "a_video.mp4", qpc_now_ns(), calls.on_scene(), calls.on_error(),
                                    {}, seams);
    ASSERT_TRUE(rec);
    VideoOutcome outcome = std::move(*rec).stop();
    EXPECT_EQ(outcome.error, "capture thread panicked");
  }
  {
    // The free-space query throws at the first check: the encode thread ends abnormally.
    VideoSeams seams;
    seams.platform = std::make_shared<SimCapturePlatform>(periodic(1000));
    seams.disk_check_spacing = 0ms;
    seams.free_space = [](const std::filesystem::path&) -> std::uint64_t { throw std::runtime_error("statvfs"); };
    auto rec = VideoRecorder::start("0x1", dir / "b_video.mp4", qpc_now_ns(), calls.on_scene(), calls.on_error(),
                                    {}, seams);
    ASSERT_TRUE(rec);
    std::this_thread::sleep_for(300ms);
    VideoOutcome outcome = std::move(*rec).stop();
    EXPECT_EQ(outcome.error, "video encode thread panicked");
    EXPECT_EQ(outcome.first_pts, std::nullopt);
    EXPECT_EQ(outcome.frames, 0u);
  }
  EXPECT_TRUE(calls.errors.empty());
}

TEST(VideoRecorder, LowDiskEndsTheRecordingWithAPlayableFile) {
  brindle_test::TempDir dir;
  const auto out = dir / "low_video.mp4";
  auto platform = std::make_shared<SimCapturePlatform>(periodic(0));  // frames without end
  auto free = std::make_shared<std::atomic<std::uint64_t>>(kUnknownFreeBytes);
  VideoSeams seams;
  seams.platform = platform;
  seams.disk_check_spacing = 0ms;
  seams.free_space = [free](const std::filesystem::path& p) {
    EXPECT_EQ(p.filename(), "low_video.mp4");
    return free->load();
  };
  Calls calls;
  auto rec = VideoRecorder::start("0x1", out, qpc_now_ns(), calls.on_scene(), calls.on_error(), {}, seams);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] { return platform->stats().read >= 30; }));
  free->store(kDiskLowBytes - 1);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(calls.m);
    return !calls.errors.empty();
  }));
  // The encode thread told the capture thread to end: no frame is fetched any more.
  std::uint64_t fetched = 0;
  ASSERT_TRUE(eventually([&] {
    std::uint64_t now = platform->stats().read;
    bool still = now == fetched;
    fetched = now;
    std::this_thread::sleep_for(100ms);
    return still;
  }));
  VideoOutcome outcome = std::move(*rec).stop();
  EXPECT_EQ(outcome.error, "disk_low");
  EXPECT_EQ(calls.errors, std::vector<std::string>{"disk_low"});
  EXPECT_GE(outcome.frames, 30u);
  EXPECT_EQ(probe_video(out).frames, static_cast<std::int64_t>(outcome.frames));
}

TEST(VideoRecorder, PreviewPicturesFollowTheSwitchAndStopWithTheRecorder) {
  brindle_test::TempDir dir;
  auto platform = std::make_shared<SimCapturePlatform>(periodic(0, 1280, 720));
  VideoSeams seams;
  seams.platform = platform;
  std::mutex m;
  std::vector<JpegFrame> pictures;
  std::atomic<bool> stopped{false};
  std::atomic<bool> late{false};
  Calls calls;
  auto rec = VideoRecorder::start(
      "0x1", dir / "pv_video.mp4", qpc_now_ns(), calls.on_scene(), calls.on_error(),
      [&](JpegFrame f) {
        if (stopped) late = true;
        std::lock_guard l(m);
        pictures.push_back(std::move(f));
      },
      seams);
  ASSERT_TRUE(rec);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return pictures.size() >= 3;
  }));
  {
    std::lock_guard l(m);
    EXPECT_EQ(pictures[0].width, 768u);  // shrunk to the preview's width
    EXPECT_EQ(pictures[0].height, 432u);
  }
  rec->set_preview_enabled(false);
  std::this_thread::sleep_for(200ms);  // the worker's current picture may still come
  std::size_t off = 0;
  {
    std::lock_guard l(m);
    off = pictures.size();
  }
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard l(m);
    EXPECT_EQ(pictures.size(), off);  // nothing while switched off
  }
  rec->set_preview_enabled(true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return pictures.size() > off;
  }));
  VideoOutcome outcome = std::move(*rec).stop();
  stopped = true;
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(late);
  EXPECT_EQ(outcome.error, std::nullopt);
}

// The recorder runs in a child process that is killed with SIGKILL mid-recording.
TEST(VideoRecorder, AKilledRecorderProcessLeavesAPlayableFile) {
  brindle_test::TempDir dir;
  const auto out = dir / "killed_video.mp4";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    VideoSeams seams;
    seams.platform = std::make_shared<SimCapturePlatform>(periodic(0));
    auto rec = VideoRecorder::start("0x1", out, qpc_now_ns(), [](std::uint64_t) {}, [](std::string) {}, {}, seams);
    if (!rec) ::_exit(3);
    for (;;) ::pause();
  }
  const bool fragments = eventually([&] { return count_boxes(out, "moof") >= 2; });
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(fragments);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto p = probe_video(out);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.codec_name, "h264");
  EXPECT_GE(p.frames, 20);  // at least the first whole fragment (about a second)
}

}  // namespace
}  // namespace brindle::video
