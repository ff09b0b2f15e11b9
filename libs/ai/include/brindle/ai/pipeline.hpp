#pragma once
// The analysis of one finished recording: both tracks transcribed, the conversation classified,
// a report written, and everything stored, with the row moved through the analysis statuses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/ai/backends.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::ai {

struct AnalysisModels {
  std::string fast;    // classifies
  std::string strong;  // writes the report, and is stored as its model
};

// (stage, percent 0-100), called synchronously on the pipeline's thread.
using ProgressCallback = std::function<void(std::string_view stage, std::uint8_t percent)>;

// How the pause before a transcription retry is waited; tests pass one that returns at once.
using RetryPause = std::function<void(std::chrono::milliseconds)>;
inline constexpr std::chrono::milliseconds kSttRetryPause{3000};
void sleep_for_retry(std::chrono::milliseconds pause);

// Track files under this size are not sent to the speech back end.
inline constexpr std::size_t kMinTrackBytes = 256;

// Runs the whole analysis on the calling thread. On failure the error's one-line text is
// already stored as the row's analysis_error and its status is back to "finalized" (or
// "error" when the recording itself failed).
Status analyze_recording(storage::Storage& storage, SttBackend& stt, LlmBackend& llm,
                         const AnalysisModels& models, std::int64_t recording_id,
                         const ProgressCallback& progress,
                         const RetryPause& pause = sleep_for_retry);

// One transcription, repeated once after the pause when the failure looks transient.
Result<std::vector<Seg>> transcribe_with_retry(SttBackend& stt, std::span<const std::uint8_t> ogg,
                                               std::string_view speaker_prefix,
                                               const RetryPause& pause = sleep_for_retry);
// The failure of a speech back end put into words for the user.
Error humanize_stt_error(const Error& error);

// Microphone segments (speaker forced to "me") and system segments in start-time order; equal
// starts keep microphone first and each track's own order.
std::vector<Seg> merge_segments(std::vector<Seg> mic, std::vector<Seg> sys);
// "[speaker] text" lines joined by "\n", without a final line feed.
std::string transcript_text(std::span<const Seg> segments);

}  // namespace brindle::ai
