// CPU time (user + system) of a two-track recording on the PulseAudio server of the test command,
// beside the CPU time of encoding the same audio with the bare track writer. The sound server's
// own CPU is not counted (another process). BRINDLE_BENCH_RECORD_SECONDS shortens the recording
// (default 60).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "brindle/audio/encoder.hpp"
#include "brindle/audio/pulse_backend.hpp"
#include "brindle/audio/recorder.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/storage.hpp"
#include "brindle_test/temp_dir.hpp"
#include "../libs/audio-engine/tests/support/recording_fixture.hpp"

namespace {

// Records a played tone through the engine for a set time, then compares the process's CPU time
// over that span with what the bare track writer needs for the same samples. The tone is started
// before the first CPU reading, and the recording is stopped before the second, so the work of
// stopping counts. The recorded files are then read back and encoded again between two more
// readings. RUSAGE_SELF leaves out child processes, so neither sox nor paplay adds to the figures.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Plays a tone into the default speaker for the length of the recording.
pid_t play_tone(const std::filesystem::path& dir, int seconds) {
  auto file = dir / "tone.wav";
  // Five seconds longer than the recording, 65 for 60, so the tone does not run out midway.
  std::string cmd = "sox -n -r 48000 -c 2 " + file.string() + " synth " + std::to_string(seconds + 5) +
                    " sine 440 vol 0.3 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // execlp returns only on failure; _exit then ends the child without running the exit handlers
    // or flushing the buffers copied from the parent.
    execlp("paplay", "paplay", "--latency-msec=20", "-d", "speaker", file.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

void BM_RecorderCpu(benchmark::State& state) {
  const char* env = std::getenv("BRINDLE_BENCH_RECORD_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  for (auto _ : state) {
    brindle_test::TempDir dir("brindle-bench");
    auto storage = brindle::storage::Storage::open(dir / "brindle.db");
    if (!storage) {
      state.SkipWithError("store could not be opened");
      return;
    }
    brindle::audio::AudioEngine engine(*storage, dir / "recordings", brindle::audio::pulse_backend());
    // With -1 (no tone file or no fork) the recording goes on without the tone. The later checks
    // for a positive pid matter: kill with -1 would signal every process the user may signal.
    pid_t player = play_tone(dir.path(), seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double before = cpu_seconds();
    auto rec = brindle::audio::Recorder::start(engine, std::nullopt, std::nullopt, "cloud", std::nullopt, false);
    if (!rec) {
      if (player > 0) kill(player, SIGTERM), waitpid(player, nullptr, 0);
      state.SkipWithError(("no recording (is PulseAudio running? scripts/with-services): " +
                           rec.error().format_chain()).c_str());
      return;
    }
    // Taken before stop, which consumes the recorder; the id finds the track files later.
    const auto id = rec->recording_id();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto ms = std::move(*rec).stop();
    const double recorder_cpu = cpu_seconds() - before;
    if (player > 0) kill(player, SIGTERM), waitpid(player, nullptr, 0);
    if (!ms) {
      state.SkipWithError(ms.error().format_chain().c_str());
      return;
    }

    // The same audio through the bare writer, as fast as it goes.
    auto row = brindle::storage::get_recording(**storage, id);
    // Both tracks are decoded before the next CPU reading, so this work is not charged to the
    // writer.
    std::vector<float> tracks[2] = {brindle_test::read_track((*row)->mic_path), brindle_test::read_track((*row)->sys_path)};
    const double writer_before = cpu_seconds();
    for (int t = 0; t < 2; ++t) {
      auto enc = brindle::audio::TrackEncoder::create(dir / ("again" + std::to_string(t) + ".ogg"));
      for (std::size_t i = 0; i < tracks[t].size(); i += 480) {
        // The last piece may be short: 1,000 samples go in as 480, 480 and 40.
        auto end = std::min(tracks[t].size(), i + 480);
        enc->pending().insert(enc->pending().end(), tracks[t].begin() + std::ptrdiff_t(i), tracks[t].begin() + std::ptrdiff_t(end));
        (void)enc->encode_pending(false);
      }
      (void)std::move(*enc).finish();
    }
    const double writer_cpu = cpu_seconds() - writer_before;

    state.counters["recorded_s"] = double(*ms) / 1000.0;
    state.counters["recorder_cpu_s"] = recorder_cpu;
    state.counters["writer_cpu_s"] = writer_cpu;
    state.counters["overhead_ratio"] = writer_cpu > 0 ? recorder_cpu / writer_cpu : 0.0;
    // 1.2 s of CPU for 60,000 ms recorded gives 2 percent of one core.
    state.counters["core_percent"] = recorder_cpu / (double(*ms) / 1000.0) * 100.0;
  }
}
// One iteration, as each lasts a whole recording; wall time, as the thread mostly sleeps.
BENCHMARK(BM_RecorderCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
