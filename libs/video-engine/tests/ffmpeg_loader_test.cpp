// FFmpeg opened on first use: the configured libraries load once, and a missing library or
// function is an error value that the engines hand back instead of crashing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../src/ffmpeg_loader.hpp"
#include "brindle/video/mp4_unfragment.hpp"
#include "brindle/video/deliverable.hpp"
#include "brindle/video/deliverable_sink.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle_test/temp_dir.hpp"
#include "deliverable_fixtures.hpp"

namespace brindle::video {
namespace {

TEST(FfmpegLoader, LoadsTheConfiguredLibrariesOnceForEveryThread) {
  std::vector<const FfmpegApi*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (auto& slot : seen)
    threads.emplace_back([&slot] {
      if (auto api = load_ffmpeg()) slot = *api;
    });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const FfmpegApi* api : seen) EXPECT_EQ(api, seen[0]);
  EXPECT_EQ(&ffmpeg(), seen[0]);

  const FfmpegApi& av = ffmpeg();
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av.av_strerror(AVERROR(ENOENT), text, sizeof text);
  EXPECT_STREQ(text, "No such file or directory");
  // The encoders the recorder and the deliverable need, from the codec library itself.
  EXPECT_NE(av.avcodec_find_encoder_by_name("libx264"), nullptr);
  EXPECT_NE(av.avcodec_find_encoder_by_name("aac"), nullptr);
}

TEST(FfmpegLoader, MissingLibraryOrFunctionIsAnError) {
  struct Case {
    std::vector<const char*> sonames;
    std::string expected_prefix;
  };
  const Case cases[] = {
      {{"libbrindle-missing.so.0"}, "load FFmpeg: dlopen libbrindle-missing.so.0: libbrindle-missing.so.0: cannot open"},
      // The first opened, the second missing: the error names the second.
      {{"libm.so.6", "libbrindle-missing.so.0"}, "load FFmpeg: dlopen libbrindle-missing.so.0: "},
      // Loads, but holds none of the functions.
      {{"libm.so.6"}, "load FFmpeg: function av_audio_fifo_alloc not found in libm.so.6"},
  };
  for (const Case& c : cases) {
    auto api = load_ffmpeg_from(c.sonames);
    ASSERT_FALSE(api) << c.expected_prefix;
    EXPECT_EQ(api.error().format_chain().substr(0, c.expected_prefix.size()), c.expected_prefix)
        << api.error().format_chain();
  }
}

// Run in the child: prints the four errors, ends 0 only when all four calls failed.
[[noreturn]] void try_every_entry_without_ffmpeg(const std::filesystem::path& dir) {
  const auto mic = dir / "mic.ogg", sys = dir / "sys.ogg";
  static constexpr std::array<const char*, 1> kMissing{"libbrindle-missing.so.0"};
  use_ffmpeg_sonames(kMissing);
  auto writer = Mp4Writer::create(dir / "video.mp4", 64, 48, 30, 1'000'000);
  auto sink = open_ffmpeg_deliverable_sink(dir / "sink.mp4", "mp4");
  Status rewrite = rewrite_unfragmented(dir / "video.mp4");
  Status deliverable = write_deliverable(std::nullopt, mic, sys, dir / "out.m4a", 0);
  if (writer || sink || rewrite || deliverable) std::_Exit(1);
  std::fprintf(stderr, "writer=[%s]\nsink=[%s]\nrewrite=[%s]\ndeliverable=[%s]\n",
               writer.error().format_chain().c_str(), sink.error().format_chain().c_str(),
               rewrite.error().format_chain().c_str(), deliverable.error().format_chain().c_str());
  std::_Exit(0);
}

// In a child process whose first load is pointed at a library that does not exist: every way into
// FFmpeg returns the load's error, and the process goes on.
TEST(FfmpegLoader, EnginesReturnTheLoadErrorWhenFfmpegIsMissing) {
  brindle_test::TempDir dir{"ffmpeg-missing"};
  brindle_test::write_track(dir.path() / "mic.ogg", brindle_test::sine(440.0, 0.5));
  brindle_test::write_track(dir.path() / "sys.ogg", brindle_test::sine(660.0, 0.5));
  EXPECT_EXIT(try_every_entry_without_ffmpeg(dir.path()), testing::ExitedWithCode(0),
      "writer=\\[MFStartup: load FFmpeg: dlopen libbrindle-missing.so.0: [^]]*\\]\n"
      "sink=\\[MFStartup: load FFmpeg: dlopen libbrindle-missing.so.0: [^]]*\\]\n"
      "rewrite=\\[MFStartup: load FFmpeg: dlopen libbrindle-missing.so.0: [^]]*\\]\n"
      "deliverable=\\[[^]]*load FFmpeg: dlopen libbrindle-missing.so.0: [^]]*\\]");
}

}  // namespace
}  // namespace brindle::video
