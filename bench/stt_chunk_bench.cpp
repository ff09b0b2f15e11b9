// Re-encoding long tracks into chunks for the account server: the time beside a bare
// decode+encode loop over the same track, and the peak memory of the split.
//
// Figures per track length: split_s and bare_s (seconds), ratio (split / bare), input_mb (the
// track file), chunks_mb (all chunk files), peak_mb (resident memory the split added at its peak).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>

#include "brindle/ai/stt_chunk.hpp"
#include "brindle/audio/decode.hpp"
#include "brindle/audio/encoder.hpp"
#include "brindle_test/temp_dir.hpp"
#include "brindle_test/proc_memory.hpp"

namespace {

using namespace brindle;
using Clock = std::chrono::steady_clock;

// A speech-like load for the encoder: a tone with noise, so every packet carries real bits.
std::vector<std::uint8_t> make_track(std::uint64_t seconds) {
  brindle_test::TempDir dir("brindle-bench");
  auto path = dir / "t_mic.ogg";
  auto enc = audio::TrackEncoder::create(path);
  if (!enc) throw std::runtime_error(enc.error().format_chain());
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  for (std::uint64_t s = 0; s < seconds; ++s) {
    auto& pending = enc->pending();
    for (std::uint64_t i = 0; i < 48000; ++i) {
      pending.push_back(0.4f * std::sin(static_cast<float>((s * 48000 + i) % 1'000'000) * 0.0575f) + noise(rng));
    }
    if (!enc->encode_pending(false)) throw std::runtime_error("encode");
  }
  if (!std::move(*enc).finish()) throw std::runtime_error("finish");
  std::string bytes = brindle_test::read_file(path);
  return {bytes.begin(), bytes.end()};
}

const std::vector<std::uint8_t>& track(std::uint64_t hours) {
  static std::map<std::uint64_t, std::vector<std::uint8_t>> cache;
  auto it = cache.find(hours);
  if (it == cache.end()) it = cache.emplace(hours, make_track(hours * 3600)).first;
  return it->second;
}

// Decoding every packet and encoding every frame, and nothing else.
void bare_decode_encode(const std::vector<std::uint8_t>& ogg) {
  auto reader = audio::OggPacketReader::from_bytes(ogg);
  auto decoder = audio::OpusMonoDecoder::create();
  auto encoder = audio::OpusMonoEncoder::create();
  std::vector<float> frame;
  std::uint64_t index = 0, to_skip = 0, bytes = 0;
  while (true) {
    auto packet = reader.next();
    if (!packet || !*packet) break;
    if (index == 0) to_skip = audio::read_pre_skip((*packet)->data);
    if (index++ < 2) continue;
    auto samples = decoder->decode((*packet)->data);
    for (float s : *samples) {
      if (to_skip > 0) {
        --to_skip;
        continue;
      }
      frame.push_back(s);
      if (frame.size() == audio::kFrameSamples) {
        bytes += encoder->encode(frame)->size();
        frame.clear();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_SttChunking(benchmark::State& state) {
  const auto& ogg = track(static_cast<std::uint64_t>(state.range(0)));
  double split_s = 0, bare_s = 0, peak_mb = 0, chunks_mb = 0, chunks = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    bare_decode_encode(ogg);
    auto t1 = Clock::now();

    long rss_before = brindle_test::status_kib("VmRSS");
    brindle_test::reset_peak_rss();
    auto t2 = Clock::now();
    auto result = ai::split_for_stt(ogg);
    auto t3 = Clock::now();
    peak_mb = static_cast<double>(brindle_test::status_kib("VmHWM") - rss_before) / 1024.0;
    if (!result) {
      state.SkipWithError(result.error().format_chain().c_str());
      return;
    }
    chunks = static_cast<double>(result->size());
    chunks_mb = 0;
    for (const auto& c : *result) chunks_mb += static_cast<double>(c.bytes.size()) / (1024.0 * 1024.0);
    bare_s = std::chrono::duration<double>(t1 - t0).count();
    split_s = std::chrono::duration<double>(t3 - t2).count();
  }
  state.counters["split_s"] = split_s;
  state.counters["bare_s"] = bare_s;
  state.counters["ratio"] = split_s / bare_s;
  state.counters["chunks"] = chunks;
  state.counters["input_mb"] = static_cast<double>(ogg.size()) / (1024.0 * 1024.0);
  state.counters["chunks_mb"] = chunks_mb;
  state.counters["peak_mb"] = peak_mb;
}
BENCHMARK(BM_SttChunking)->Arg(1)->Arg(2)->ArgName("hours")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
