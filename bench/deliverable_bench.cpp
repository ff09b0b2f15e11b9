// The deliverable of a 10-minute recording (two tracks and a 30 fps video) built by
// write_deliverable, beside the ffmpeg command that does the same mux: video copied, both
// tracks merged to one stereo AAC track. Prints both times and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>

#include "brindle/audio/encoder.hpp"
#include "brindle/video/deliverable.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle_test/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Sets the length of the video and of both tone tracks, so the three inputs end together; at 30
// frames a second it makes 18,000 frames.
constexpr int kSeconds = 600;

// The folder has to stay the first member, because the initialisers of the three paths read it.
struct Recording {
  brindle_test::TempDir dir{"deliverable-bench"};
  fs::path mic = dir / "b_mic.ogg";
  fs::path sys = dir / "b_sys.ogg";
  fs::path video = dir / "b_video.mp4";
};

// Benchmark functions receive only their state, so the input reaches them through this pointer. It
// refers to a local of main and is set before the benchmarks run.
Recording* recording = nullptr;
// The largest double means that no run has finished yet; main tests for it before printing the
// ratio.
double best_ours = std::numeric_limits<double>::max();
double best_ffmpeg = std::numeric_limits<double>::max();

bool write_tone_track(const fs::path& path, double hz) {
  auto encoder = brindle::audio::TrackEncoder::create(path);
  if (!encoder) return false;
  // One second is handed to the encoder at a time, so the whole track of 28,800,000 samples need
  // not be generated in memory first.
  for (int s = 0; s < kSeconds; ++s) {
    auto& pending = encoder->pending();
    // The sample index counts from the start of the track, so the sine continues without a jump
    // from one second to the next. Its largest value, 599 * 48,000 + 47,999 = 28,799,999, fits an
    // int.
    for (int i = 0; i < 48'000; ++i)
      pending.push_back(0.4f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * (s * 48'000 + i) / 48'000.0)));
    if (!encoder->encode_pending(false)) return false;
  }
  return static_cast<bool>(std::move(*encoder).finish());
}

// Stops at the first step that fails. The video needs an ffmpeg on the path that has libx264.
bool make_recording(Recording& r) {
  const std::string video = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t " +
                            std::to_string(kSeconds) +
                            " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -movflags " +
                            std::string(brindle::video::kMovFlags) + " '" + r.video.string() + "'";
  return std::system(video.c_str()) == 0 && write_tone_track(r.mic, 440) && write_tone_track(r.sys, 1000);
}

// Measures each run by hand and keeps the fastest in best, which outlives the benchmark for the
// summary in main. A failed run ends the benchmark without touching best.
template <class F>
void timed(benchmark::State& state, double& best, F&& run) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!run()) {
      state.SkipWithError("build failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, s);
    state.SetIterationTime(s);
  }
}

void BM_write_deliverable(benchmark::State& state) {
  const fs::path out = recording->dir / "b_deliverable.mp4";
  timed(state, best_ours, [&] {
    auto built = brindle::video::write_deliverable(recording->video, recording->mic, recording->sys, out, 5'000'000);
    if (!built) std::fprintf(stderr, "%s\n", built.error().format_chain().c_str());
    return static_cast<bool>(built);
  });
}

void BM_ffmpeg_command(benchmark::State& state) {
  const fs::path out = recording->dir / "b_ffmpeg.mp4";
  const std::string command = "ffmpeg -nostdin -loglevel error -y -i '" + recording->video.string() + "' -i '" +
                              recording->mic.string() + "' -i '" + recording->sys.string() +
                              "' -filter_complex '[1:a][2:a]amerge=inputs=2[a]' -map 0:v -map '[a]'"
                              " -c:v copy -c:a aac -b:a 128k -ar 48000 -ac 2 '" + out.string() + "'";
  // The time includes starting the shell and the ffmpeg process, which write_deliverable does not
  // have to do. The -y in the command lets later iterations overwrite the first one's output.
  timed(state, best_ffmpeg, [&] { return std::system(command.c_str()) == 0; });
}

BENCHMARK(BM_write_deliverable)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ffmpeg_command)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Recording r;
  if (!make_recording(r)) {
    std::fprintf(stderr, "could not make the 10-minute recording\n");
    return 1;
  }
  recording = &r;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // A benchmark that was filtered out on the command line or failed on its first run leaves its
  // best at the largest double, and a ratio from that would mean nothing.
  if (best_ours < std::numeric_limits<double>::max() && best_ffmpeg < std::numeric_limits<double>::max())
    std::printf("deliverable of %d s: write_deliverable %.3f s, ffmpeg %.3f s, ratio %.3f (target at most 1.2)\n",
                kSeconds, best_ours, best_ffmpeg, best_ours / best_ffmpeg);
  return 0;
}
