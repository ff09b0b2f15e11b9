// Track files at length: (a) the track writer's CPU time for an hour of audio beside a bare
// opus_encode_float loop over the same samples; (b) waveform bars of that hour beside a bare
// Ogg + Opus decode loop; (c) the peak memory of (b) for two track lengths.
// BRINDLE_BENCH_AUDIO_SECONDS shortens the hour for a quick look.
#include <benchmark/benchmark.h>
#include <brindle/audio/encoder.hpp>
#include <brindle/audio/waveform.hpp>
#include <brindle_test/temp_dir.hpp>
#include <ogg/ogg.h>
#include <opus/opus.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>

#include "brindle_test/proc_memory.hpp"

namespace {

using namespace brindle::audio;

std::uint64_t track_seconds() {
  const char* s = std::getenv("BRINDLE_BENCH_AUDIO_SECONDS");
  return s ? std::strtoull(s, nullptr, 10) : 3600;
}

// CPU time of the calling thread alone: waiting for the disk is left out, and so is work done on
// other threads.
double thread_cpu_s() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Ten seconds of speech-like signal (two tones and noise), looped for any length.
const std::vector<float>& signal() {
  // Built on first use and then shared. The fixed seed gives the writer and the bare encoder the
  // same samples.
  static const std::vector<float> s = [] {
    std::vector<float> x(480'000);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double t = static_cast<double>(i) / 48'000.0;
      // A 220 Hz tone that swells three times a second, a quieter 1250 Hz tone and noise. Both
      // tones and the swell complete whole cycles in ten seconds, so they join smoothly where the
      // signal loops.
      x[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t)) +
                                0.1 * std::sin(2 * std::numbers::pi * 1250 * t)) +
             noise(rng);
    }
    return x;
  }();
  return s;
}

// Feeds `seconds` of the signal to a track file in 10 ms chunks, as the signal path does.
void write_track(const std::filesystem::path& path, std::uint64_t seconds) {
  auto enc = TrackEncoder::create(path);
  if (!enc) std::abort();
  const auto& x = signal();
  // 480 samples are 10 ms at 48 kHz, so an hour takes 360,000 chunks. The signal's 480,000 samples
  // divide evenly by 480, which keeps `at + 480` within it.
  for (std::uint64_t done = 0; done < seconds * 48'000; done += 480) {
    const std::size_t at = done % x.size();
    enc->pending().insert(enc->pending().end(), x.begin() + static_cast<std::ptrdiff_t>(at),
                          x.begin() + static_cast<std::ptrdiff_t>(at + 480));
    if (!enc->encode_pending(false)) std::abort();
  }
  // finish() is called on an rvalue, so the encoder is used up here. Failures abort, as the timing
  // of a partly written track would mean nothing.
  if (!std::move(*enc).finish()) std::abort();
}

double bare_encode_s(std::uint64_t seconds) {
  int err = 0;
  OpusEncoder* e = opus_encoder_create(48'000, 1, OPUS_APPLICATION_VOIP, &err);
  unsigned char packet[4000];
  // Fetched before the clock starts, so that making the signal is not counted as encoding.
  const auto& x = signal();
  const double start = thread_cpu_s();
  // A frame is 960 samples, or 20 ms. 480,000 is a multiple of 960 too, so no frame runs past the
  // end of the signal.
  for (std::uint64_t done = 0; done < seconds * 48'000; done += 960) {
    benchmark::DoNotOptimize(opus_encode_float(e, x.data() + done % x.size(), 960, packet, sizeof packet));
  }
  const double used = thread_cpu_s() - start;
  opus_encoder_destroy(e);
  return used;
}

// Every packet of a file read with libogg and decoded with libopus, nothing else.
double bare_decode_s(const std::filesystem::path& path) {
  // Starts before the file is opened; reading, decoder setup and cleanup are therefore all
  // counted.
  const double start = thread_cpu_s();
  FILE* f = std::fopen(path.c_str(), "rb");
  ogg_sync_state oy;
  ogg_stream_state os;
  ogg_sync_init(&oy);
  bool started = false;
  int err = 0;
  OpusDecoder* d = opus_decoder_create(48'000, 1, &err);
  // 5760 samples are 120 ms at 48 kHz, the longest an Opus packet can last.
  std::vector<float> pcm(5760);
  float peak = 0;
  int packets = 0;
  for (;;) {
    ogg_page og;
    while (ogg_sync_pageout(&oy, &og) == 1) {
      // The stream state needs the serial number found in the first page, so it cannot be set up
      // before one has arrived.
      if (!started) ogg_stream_init(&os, ogg_page_serialno(&og)), started = true;
      ogg_stream_pagein(&os, &og);
      ogg_packet op;
      while (ogg_stream_packetout(&os, &op) == 1) {
        // The first two packets of an Ogg Opus stream are its header and its tags and hold no
        // audio.
        if (packets++ < 2) continue;
        const int n = opus_decode_float(d, op.packet, static_cast<opus_int32>(op.bytes), pcm.data(), 5760, 0);
        // Reading each sample gives the decoded audio a use. A negative `n`, a decoding error,
        // simply skips the loop.
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(pcm[i]));
      }
    }
    char* buf = ogg_sync_buffer(&oy, 65536);
    const std::size_t got = std::fread(buf, 1, 65536, f);
    // Complete pages were taken out before this read, so none is left waiting when the file ends.
    if (got == 0) break;
    ogg_sync_wrote(&oy, static_cast<long>(got));
  }
  benchmark::DoNotOptimize(peak);
  opus_decoder_destroy(d);
  // The stream state is uninitialized if no page was found, and must not be cleared then.
  if (started) ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  std::fclose(f);
  return thread_cpu_s() - start;
}

double waveform_s(const std::filesystem::path& path) {
  const std::vector<std::filesystem::path> tracks{path};
  const double start = thread_cpu_s();
  auto bars = compute_waveform_bars(tracks, 4096, [] { return false; });
  if (!bars) std::abort();
  benchmark::DoNotOptimize(bars->data());
  return thread_cpu_s() - start;
}

// Peak resident memory a waveform computation adds, in KiB (the kernel's high-water mark reset
// before it).
long waveform_peak_kib(const std::filesystem::path& path) {
  brindle_test::reset_peak_rss();
  // Taken after the reset and before the work. With 20,000 KiB resident here and a later peak of
  // 23,000, the result is 3,000 KiB.
  const long before = brindle_test::status_kib("VmRSS");
  waveform_s(path);
  return brindle_test::status_kib("VmHWM") - before;
}

// One folder for the whole process, so a track written by one benchmark can be reused by the next.
brindle_test::TempDir& dir() {
  static brindle_test::TempDir d("brindle-audio-bench");
  return d;
}

void BM_TrackWriterVersusBareEncode(benchmark::State& state) {
  const std::uint64_t seconds = track_seconds();
  for (auto _ : state) {
    // The bare loop goes first, which also builds the shared signal. In the other order the writer
    // would be charged for making it.
    const double bare = bare_encode_s(seconds);
    const double start = thread_cpu_s();
    write_track(dir() / "hour.ogg", seconds);
    const double writer = thread_cpu_s() - start;
    state.counters["audio_s"] = static_cast<double>(seconds);
    state.counters["bare_cpu_s"] = bare;
    state.counters["writer_cpu_s"] = writer;
    state.counters["ratio"] = writer / bare;  // target: at most 1.05
  }
}
BENCHMARK(BM_TrackWriterVersusBareEncode)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WaveformVersusBareDecode(benchmark::State& state) {
  const std::uint64_t seconds = track_seconds();
  const auto path = dir() / "hour.ogg";
  // Present already if the writer benchmark ran; otherwise, as when a filter leaves that one out,
  // it is made here, outside the measured part.
  if (!std::filesystem::exists(path)) write_track(path, seconds);
  for (auto _ : state) {
    const double bare = bare_decode_s(path);
    const double bars = waveform_s(path);
    state.counters["bare_cpu_s"] = bare;
    state.counters["waveform_cpu_s"] = bars;
    state.counters["ratio"] = bars / bare;  // target: at most 1.10
  }
}
BENCHMARK(BM_WaveformVersusBareDecode)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WaveformPeakMemory(benchmark::State& state) {
  const std::uint64_t seconds = track_seconds();
  const auto long_path = dir() / "hour.ogg";
  const auto short_path = dir() / "tenth.ogg";
  if (!std::filesystem::exists(long_path)) write_track(long_path, seconds);
  // A tenth of the long track, 360 s for the full hour, but at least one second: a setting of 5
  // would otherwise divide down to 0.
  write_track(short_path, std::max<std::uint64_t>(seconds / 10, 1));
  for (auto _ : state) {
    state.counters["short_track_s"] = static_cast<double>(std::max<std::uint64_t>(seconds / 10, 1));
    // The short track is measured before the long one, so memory the process keeps after the long
    // run cannot raise its starting level. Similar figures for both mean that the peak does not
    // grow with the track's length.
    state.counters["short_peak_kib"] = static_cast<double>(waveform_peak_kib(short_path));
    state.counters["long_track_s"] = static_cast<double>(seconds);
    state.counters["long_peak_kib"] = static_cast<double>(waveform_peak_kib(long_path));
  }
}
BENCHMARK(BM_WaveformPeakMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
