#pragma once
// Waveform requests of the recording detail: the bars of one recording's tracks, and the gate
// that lets only the newest request's computation survive.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "brindle/app/app_state.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::app {

inline constexpr std::uint32_t kMaxWaveformBars = 4096;

// The bars of recording `id`'s "mic", "sys"/"system" or "mix"/"combined" tracks (trimmed, ASCII
// case ignored). The computation stops once `generation` no longer equals `own_generation`.
Result<std::vector<float>> waveform_for_recording(storage::Storage& storage, std::int64_t id, std::string_view track,
                                                  std::uint32_t bars, const std::atomic<std::uint64_t>& generation,
                                                  std::uint64_t own_generation);

// What the gate computes with; waveform_for_recording unless a test puts another here.
using WaveformComputation = std::function<Result<std::vector<float>>(
    storage::Storage&, std::int64_t, std::string_view, std::uint32_t, const std::atomic<std::uint64_t>&, std::uint64_t)>;

// The body of "get_recording_waveform": admission under the recording-lifecycle lock, then at
// most one computation at a time under waveform_worker_lock, the newest request winning.
Result<std::vector<float>> run_waveform_request(AppState& state, std::int64_t id, std::string_view track,
                                                std::uint32_t bars, std::uint64_t request_id,
                                                const WaveformComputation& compute = waveform_for_recording);

}  // namespace brindle::app
