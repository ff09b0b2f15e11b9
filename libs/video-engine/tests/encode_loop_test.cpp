// The encode thread's rules, driven message by message: the test plays the capture thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "brindle/video/disk_space.hpp"
#include "brindle/video/recorder.hpp"
#include "brindle_test/temp_dir.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

using brindle_video_test::probe_video;
using brindle_video_test::solid_bgra;

constexpr std::int64_t kStart = 5'000'000'000'000;  // the recording's start reference, ns
constexpr std::int64_t kMs = 1'000'000;

// A gate the fake JPEG encoder can wait at.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
};

struct Harness {
  brindle_test::TempDir dir{"brindle-encode"};
  std::filesystem::path out = dir / "enc_video.mp4";
  Sender<CaptureMsg> tx;
  EncodeLoopArgs args;

  std::mutex m;
  std::vector<std::uint64_t> scenes;
  std::vector<std::string> errors;
  std::vector<int> previews;  // frame numbers of the pictures delivered (the red byte of the frame)
  std::uint64_t disk_queries = 0;

  std::function<void(const JpegFrame&)> preview_hook;
  std::function<std::uint64_t()> free_space = [] { return kUnknownFreeBytes; };
  std::function<void(int)> jpeg_hook;

  explicit Harness(bool with_preview = false) {
    auto [t, r] = make_channel<CaptureMsg>(4096);
    tx = std::move(t);
    args.frames = std::move(r);
    args.output = out;
    args.start_ref_ns = kStart;
    args.stop = std::make_shared<std::atomic<bool>>(false);
    args.preview = std::make_shared<std::atomic<bool>>(with_preview);
    args.on_scene = [this](std::uint64_t ms) {
      std::lock_guard l(m);
      scenes.push_back(ms);
    };
    args.on_error = [this](std::string e) {
      std::lock_guard l(m);
      errors.push_back(std::move(e));
    };
    if (with_preview) {
      args.on_preview = [this](JpegFrame f) {
        if (preview_hook) preview_hook(f);
        std::lock_guard l(m);
        previews.push_back(f.bytes.at(0));
      };
    }
    // The fake encoder keeps the frame number, so the test sees which frames were offered.
    args.seams.jpeg = [this](std::span<const std::uint8_t> bgra, std::uint32_t w, std::uint32_t h, std::uint32_t,
                             std::uint8_t) -> Result<JpegFrame> {
      if (jpeg_hook) jpeg_hook(bgra[2]);
      return JpegFrame{{bgra[2]}, w, h};
    };
    args.seams.free_space = [this](const std::filesystem::path&) {
      {
        std::lock_guard l(m);
        ++disk_queries;
      }
      return free_space();
    };
    args.seams.disk_check_spacing = std::chrono::milliseconds(0);
  }

  // A frame `at_ms` after the start reference, numbered n (kept in its red byte).
  void frame(std::int64_t at_ns, int n = 0, std::uint8_t grey = 0, std::uint32_t w = 64, std::uint32_t h = 36) {
    auto px = solid_bgra(w, h, grey, grey, static_cast<std::uint8_t>(n));
    tx.try_send(CaptureMsg::make_frame(CapturedFrame{std::move(px), w, h, kStart + at_ns}));
  }
  // Frames every 33 ms, frame k at k*33 ms.
  void frames(int count, std::uint8_t grey = 0) {
    for (int k = 0; k < count; ++k) frame(k * 33 * kMs, k, grey);
  }

  VideoOutcome run(bool disconnect = true) {
    if (disconnect) tx.reset();
    return encode_loop(std::move(args));
  }
};

TEST(EncodeLoop, FramesBeforeTheStartReferenceAreDiscardedEntirely) {
  Harness h;
  h.free_space = [] { return std::uint64_t{0}; };  // would end the loop if any step ran for them
  h.frame(-10 * kMs);
  h.frame(-1);
  auto only_early = h.run();
  EXPECT_EQ(only_early.first_pts, std::nullopt);
  EXPECT_EQ(only_early.error, std::nullopt);
  EXPECT_EQ(only_early.frames, 0u);
  EXPECT_EQ(h.disk_queries, 0u);
  EXPECT_FALSE(std::filesystem::exists(h.out));

  Harness g;
  g.frame(-10 * kMs);
  g.frame(5 * kMs + 4321);
  g.frame(38 * kMs);
  auto outcome = g.run();
  EXPECT_EQ(outcome.first_pts, 50'043);  // 100-ns units, truncated
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.frames, 2u);
  EXPECT_EQ(probe_video(g.out).frames, 2);
}

TEST(EncodeLoop, NoFrameMeansNoFileAndAnEmptyOutcome) {
  Harness h;
  auto outcome = h.run();
  EXPECT_EQ(outcome.first_pts, std::nullopt);
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(outcome.frames, 0u);
  EXPECT_FALSE(std::filesystem::exists(h.out));
  EXPECT_TRUE(h.errors.empty());
}

TEST(EncodeLoop, SceneChangesAreReportedAtTheFirstCheckAfterTheSwitch) {
  Harness h;
  // Black until 1.5 s, then white, frames every 33 ms. Checks run at 0, 1023, 2046 and 3069 ms
  // (each more than 999 ms after the last): the switch is seen at 2046 ms, compared with 1023.
  for (int k = 0; k < 100; ++k) h.frame(k * 33 * kMs, k, k * 33 < 1500 ? 0 : 255);
  auto outcome = h.run();
  EXPECT_EQ(outcome.error, std::nullopt);
  EXPECT_EQ(h.scenes, std::vector<std::uint64_t>{2046});

  Harness same;  // identical pictures a second apart: no change, and never at the first frame
  same.frames(100, 128);
  same.run();
  EXPECT_TRUE(same.scenes.empty());
}

TEST(EncodeLoop, PreviewIsOfferedEveryEightyThreeMillisecondsOfFrameTime) {
  Harness h(true);
  h.frames(100);
  testing::internal::CaptureStderr();
  auto outcome = h.run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.frames, 100u);
  // Offers at frames 0, 3, 6 ... 99 (0, 99, 198 ... ms): 34 of them. A frame still waiting when a
  // newer one comes is replaced, so delivered + coalesced = offered.
  std::uint64_t coalesced = 0;
  if (auto at = err.find("coalesced "); at != std::string::npos) coalesced = std::stoull(err.substr(at + 10));
  for (int n : h.previews) EXPECT_EQ(n % 3, 0) << n;
  EXPECT_EQ(h.previews.size() + coalesced, 34u) << err;
  EXPECT_EQ(h.previews.back(), 99);
}

TEST(EncodeLoop, ASlowPreviewNeverHoldsUpWritingAndOnlyTheNewestFrameWaits) {
  Harness h(true);
  auto latch = std::make_shared<Latch>();
  h.jpeg_hook = [latch](int) { latch->wait(); };
  h.frames(100);
  std::uint64_t queries = 0;
  h.free_space = [&] {
    if (++queries == 100) latch->release();  // after the last frame was written
    return kUnknownFreeBytes;
  };
  testing::internal::CaptureStderr();
  auto outcome = h.run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.frames, 100u);
  // The worker held one offer in its encoder while the others came; all but the newest were
  // thrown away. A worker that starts late holds none: then only the newest is delivered.
  ASSERT_GE(h.previews.size(), 1u);
  ASSERT_LE(h.previews.size(), 2u);
  EXPECT_EQ(h.previews.back(), 99);
  EXPECT_EQ(err, "video-engine: recording preview skipped 0 JPEG frame(s), coalesced " +
                     std::to_string(34 - h.previews.size()) + " stale frame(s)\n");
}

TEST(EncodeLoop, SwitchingThePreviewOffAndOnResumesTheSpacingFromTheLastOffer) {
  Harness h(true);
  h.frames(100);
  int k = 0;
  auto preview = h.args.preview;
  h.free_space = [&] {  // runs at the end of every frame
    if (k == 10) preview->store(false);
    if (k == 20) preview->store(true);
    ++k;
    return kUnknownFreeBytes;
  };
  testing::internal::CaptureStderr();
  h.run();
  testing::internal::GetCapturedStderr();
  std::set<int> offered = {0, 3, 6, 9};
  for (int n = 21; n < 100; n += 3) offered.insert(n);  // 693 ms is 396 ms after the offer at 297
  for (int n : h.previews) EXPECT_TRUE(offered.count(n)) << n;
  EXPECT_EQ(h.previews.back(), 99);
}

TEST(EncodeLoop, FailedJpegsAreCountedAndAStuckWorkerIsDetached) {
  {
    Harness h(true);
    h.args.seams.jpeg = [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint8_t) -> Result<JpegFrame> { return fail("JPEG encode: broken"); };
    h.frame(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(h.run().error, std::nullopt);  // a JPEG failure never ends the recording
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "video-engine: recording preview skipped 1 JPEG frame(s), coalesced 0 stale frame(s)\n");
  }
  {
    Harness h(true);
    h.args.seams.jpeg = [](std::span<const std::uint8_t>, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint8_t) -> Result<JpegFrame> { throw std::runtime_error("boom"); };
    h.frame(0);
    testing::internal::CaptureStderr();
    h.run();
    // The join logs what was thrown; the engine's own line follows.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brindle: recording preview worker panicked: boom\n"
              "video-engine: recording preview worker panicked\n");
  }
  {
    Harness h(true);
    EXPECT_EQ(h.args.seams.preview_worker_wait, std::chrono::milliseconds(500));
    auto latch = std::make_shared<Latch>();
    auto delivered = std::make_shared<std::atomic<int>>(0);
    h.args.seams.jpeg = [latch](std::span<const std::uint8_t>, std::uint32_t w, std::uint32_t hh, std::uint32_t,
                                std::uint8_t) -> Result<JpegFrame> {
      latch->wait();
      return JpegFrame{{1}, w, hh};
    };
    h.args.on_preview = [delivered](JpegFrame) { ++*delivered; };
    h.frame(0);
    testing::internal::CaptureStderr();
    auto outcome = h.run();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "video-engine: recording preview worker did not stop within 500ms; detaching it\n");
    EXPECT_EQ(outcome.frames, 1u);
    latch->release();  // the detached worker finishes on its own
  }
}

TEST(EncodeLoop, EachKindOfEndReportsItsErrorOnceAndFinishesTheFile) {
  struct Case {
    const char* name;
    CaptureMsg last;
    std::string error;
  };
  for (const Case& c : {Case{"closed", CaptureMsg::make_source_closed(), "source_closed"},
                        Case{"failed", CaptureMsg::make_err("read_frame_bgra: BadDrawable"),
                             "read_frame_bgra: BadDrawable"}}) {
    Harness h;
    h.frames(40);
    h.tx.try_send(CaptureMsg(c.last));
    h.frame(2000 * kMs, 41);  // never read: the loop has ended
    auto outcome = h.run();
    EXPECT_EQ(h.errors, std::vector<std::string>{c.error}) << c.name;
    EXPECT_EQ(outcome.error, c.error) << c.name;
    EXPECT_EQ(outcome.first_pts, 0) << c.name;
    EXPECT_EQ(outcome.frames, 40u) << c.name;
    EXPECT_EQ(probe_video(h.out).frames, 40) << c.name;
  }
}

TEST(EncodeLoop, WriterFailuresEndTheVideoWithTheirChainedText) {
  Harness unopenable;
  unopenable.args.output = unopenable.dir / "gone" / "x_video.mp4";
  unopenable.frame(7 * kMs);
  auto a = unopenable.run();
  EXPECT_EQ(a.error, "MFCreateSinkWriterFromURL: No such file or directory");
  EXPECT_EQ(unopenable.errors, std::vector<std::string>{*a.error});
  EXPECT_EQ(a.first_pts, 70'000);  // set although the first frame was never written
  EXPECT_EQ(a.frames, 0u);

  Harness bad_frame;
  bad_frame.frame(0);
  CapturedFrame broken{std::vector<std::uint8_t>(10), 64, 36, kStart + 33 * kMs};
  bad_frame.tx.try_send(CaptureMsg::make_frame(std::move(broken)));
  auto b = bad_frame.run();
  EXPECT_EQ(b.error, "кадр 64x36: буфер 10 байт вместо 9216");
  EXPECT_EQ(b.frames, 1u);
  EXPECT_EQ(probe_video(bad_frame.out).frames, 1);
}

TEST(EncodeLoop, LowDiskStopsTheCaptureAndEndsWithDiskLow) {
  struct Case {
    std::uint64_t free;
    bool low;
  };
  for (const Case& c : {Case{2'147'483'648ull, false}, Case{2'147'483'647ull, true}}) {
    Harness h;
    h.frames(3);
    std::uint64_t free = c.free;
    h.free_space = [free] { return free; };
    auto outcome = h.run();
    if (c.low) {
      EXPECT_EQ(outcome.error, "disk_low");
      EXPECT_EQ(h.errors, std::vector<std::string>{"disk_low"});
      EXPECT_EQ(outcome.frames, 1u);  // checked after the first frame
      EXPECT_EQ(probe_video(h.out).frames, 1);
    } else {
      EXPECT_EQ(outcome.error, std::nullopt);
      EXPECT_EQ(outcome.frames, 3u);
    }
  }

  EXPECT_EQ(VideoSeams{}.disk_check_spacing, std::chrono::seconds(5));
  // With no frames coming, the receive time-out keeps the check running.
  Harness idle;
  auto stop = idle.args.stop;
  idle.free_space = [] { return std::uint64_t{1}; };
  auto outcome = idle.run(/*disconnect=*/false);
  EXPECT_EQ(outcome.error, "disk_low");
  EXPECT_TRUE(stop->load());  // the capture thread is told to end
  EXPECT_FALSE(std::filesystem::exists(idle.out));
}

TEST(EncodeLoop, APanickingCallbackIsLoggedAndTheLoopGoesOn) {
  Harness h(true);
  h.args.on_scene = [](std::uint64_t) { throw std::runtime_error("scene"); };
  h.args.on_error = [](std::string) { throw 42; };
  h.args.on_preview = [](JpegFrame) { throw std::runtime_error("preview"); };
  for (int k = 0; k < 70; ++k) h.frame(k * 33 * kMs, k, k < 35 ? 0 : 255);
  h.tx.try_send(CaptureMsg::make_source_closed());
  testing::internal::CaptureStderr();
  auto outcome = h.run();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("video-engine: on_scene callback panicked\n"), std::string::npos) << err;
  EXPECT_NE(err.find("video-engine: on_error callback panicked\n"), std::string::npos) << err;
  EXPECT_NE(err.find("video-engine: on_preview callback panicked\n"), std::string::npos) << err;
  EXPECT_EQ(outcome.error, "source_closed");
  EXPECT_EQ(outcome.frames, 70u);
}

}  // namespace
}  // namespace brindle::video
