/*
 * Computes waveform bars for a finished recording, one request at a time, and lets a newer request
 * or an explicit cancel stop an older one. A request registers by bumping a shared generation
 * counter under the lifecycle and control locks, taken in that order, then computes under the
 * worker lock with the other two released. A counter that no longer matches its own number means
 * the request is obsolete. Cancelling bumps the same counter for the active request, or remembers
 * an id that is not active.
 */
#include "brindle/app/waveform_request.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "brindle/app/panic.hpp"
#include "brindle/audio/waveform.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/text.hpp"

namespace brindle::app {

namespace {

constexpr const char* kControlPoisoned = "waveform control lock poisoned";

}  // namespace

Result<std::vector<float>> waveform_for_recording(storage::Storage& storage, std::int64_t id, std::string_view track,
                                                  std::uint32_t bars, const std::atomic<std::uint64_t>& generation,
                                                  std::uint64_t own_generation) {
  if (bars == 0 || bars > kMaxWaveformBars) return fail(fmt::format("bars must be between 1 and {}", kMaxWaveformBars));
  std::optional<storage::Recording> row = BRINDLE_TRY(storage::get_recording(storage, id));
  if (!row) return fail(fmt::format("запись {} не найдена", id));
  if (row->status == storage::RecordingStatus::Recording) return fail("запись ещё идёт — waveform доступен после остановки");

  // Trimming and lower-casing make " Mix " select the same two files as "mix".
  const std::string word = ascii_lower(trim(track));
  std::vector<std::filesystem::path> files;
  if (word == "mic") {
    files = {row->mic_path};
  } else if (word == "sys" || word == "system") {
    files = {row->sys_path};
  } else if (word == "mix" || word == "combined") {
    files = {row->mic_path, row->sys_path};
  } else {
    return fail("track must be one of: mic, sys, mix");
  }
  // Turns true on any bump of the counter, whether by a newer request or by a cancel.
  auto cancelled = [&] { return generation.load() != own_generation; };
  auto result = audio::compute_waveform_bars(files, bars, cancelled);
  if (!result) return fail(std::move(result).error().context(fmt::format("не удалось построить waveform записи {}", id)));
  return result;
}

Result<std::vector<float>> run_waveform_request(AppState& state, std::int64_t id, std::string_view track,
                                                std::uint32_t bars, std::uint64_t request_id,
                                                const WaveformComputation& compute) {
  std::uint64_t own_generation = 0;
  {
    // Held from these checks through registration, so code that changes the same flags under this
    // lock cannot run in between.
    auto lifecycle = state.recording_lifecycle.lock();
    if (!lifecycle) return fail("recording lifecycle lock poisoned");
    if (state.exiting.load()) return fail("application is exiting");
    if (state.current_recording_id.load() > 0) return fail("waveform is unavailable while recording");
    auto control = state.waveform_control->lock();
    if (!control) return fail(kControlPoisoned);
    auto& cancelled = (*control)->cancelled;
    // A cancel can arrive before its request. The remembered id is used up here, so a later
    // request with the same id runs normally.
    if (auto found = std::find(cancelled.begin(), cancelled.end(), request_id); found != cancelled.end()) {
      cancelled.erase(found);
      return fail("waveform request cancelled");
    }
    // The counter wraps past the largest value; only equality is ever asked of it.
    own_generation = state.waveform_generation->fetch_add(1) + 1;
    (*control)->active = request_id;
    // The control lock goes first, then the lifecycle lock, as the guards are destroyed.
  }

  // Stays the answer when the worker lock cannot be taken.
  Result<std::vector<float>> result = fail("waveform worker lock poisoned");
  if (auto worker = state.waveform_worker_lock->lock()) {
    // The wait for the worker lock can last as long as an older computation, so the number is
    // checked again. If A computes with 5 and B waits with 6, a request C that takes 7 makes A's
    // cancelled check true and sends B away here.
    if (state.waveform_generation->load() != own_generation) {
      result = fail("waveform request superseded");
    } else {
      result = compute(*state.storage, id, track, bars, *state.waveform_generation, own_generation);
    }
  }

  auto control = state.waveform_control->lock();
  if (!control) return fail(kControlPoisoned);
  // A newer request may have put its id here meanwhile, and that mark has to stay so it can still
  // be cancelled.
  if ((*control)->active == request_id) (*control)->active.reset();
  return result;
}

void AppState::cancel_waveform_request(std::uint64_t request_id) {
  // Id 0 is neither matched nor remembered, so a request numbered 0 cannot be cancelled by id.
  if (request_id == 0) return;
  auto control = waveform_control->lock();
  if (!control) throw Panic("waveform_control lock poisoned");
  if ((*control)->active == request_id) {
    (*control)->active.reset();
    // The active id belongs to the latest registered request, so the bump stops that one and no
    // newer one.
    waveform_generation->fetch_add(1);
    return;
  }
  auto& cancelled = (*control)->cancelled;
  if (std::find(cancelled.begin(), cancelled.end(), request_id) != cancelled.end()) return;
  // An id cancelled after its request has finished lands here too and may never be used up, so the
  // list is capped and loses its oldest ids first.
  cancelled.push_back(request_id);
  while (cancelled.size() > kMaxCancelledWaveforms) cancelled.pop_front();
}

}  // namespace brindle::app
