/*
 * Drives one recording from its two track files to stored segments and, for a call type that has
 * one, a stored report. A local object holds the state of the run and works strictly in sequence:
 * transcribe both tracks, merge and store, choose the call type, write the report. The row's
 * status is advanced between the steps, and the first error that is returned ends the run. The
 * outer function turns exceptions into errors too and records the failure on the row in one place.
 */
#include "brindle/ai/pipeline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <exception>
#include <optional>

#include <fmt/format.h>

#include "brindle/ai/classification_prompt.hpp"
#include "brindle/ai/report_extract.hpp"
#include "brindle/ai/schemas.hpp"
#include "brindle/ai/templates.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/transcripts.hpp"

namespace brindle::ai {
namespace {

using nlohmann::json;
using storage::RecordingStatus;

// Used only when both tracks gave no segments and neither transcription failed; a kept error takes
// precedence over this text.
constexpr std::string_view kNoSpeech =
    "нет речи для распознавания — обе дорожки пустые или STT не вернул текст. "
    "Проверьте микрофон/звук и ключи STT.";

// The file system's own error text is the cause (a directory fails on read with EISDIR).
Result<std::vector<std::uint8_t>> read_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::generic_category().message(errno));
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  // The size only saves reallocations. A failed fstat or a wrong size does no harm, since the loop
  // reads until the end of the file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      const int err = errno;
      ::close(fd);
      return fail(std::generic_category().message(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

// Holds references to the caller's objects, not copies, so it must not outlive the call that
// creates it; it is used as a temporary for a single run.
class Run {
 public:
  Run(storage::Storage& storage, SttBackend& stt, LlmBackend& llm, const AnalysisModels& models,
      std::int64_t id, const ProgressCallback& progress, const RetryPause& pause)
      : storage_(storage), stt_(stt), llm_(llm), models_(models), id_(id), progress_(progress),
        pause_(pause) {}

  Status run();

 private:
  // The track's segments; a failed transcription is logged and kept aside, not returned.
  Result<std::vector<Seg>> transcribe_track(const std::string& path, const char* unreadable,
                                            std::string_view prefix, const char* failed,
                                            std::optional<Error>& kept);
  Result<std::string> choose_call_type(const storage::Recording& row, const std::string& transcript);
  Status write_report(const std::string& call_type, const std::string& transcript);
  Status store_segments(const std::vector<Seg>& merged);
  void report(std::string_view stage, std::uint8_t percent);

  storage::Storage& storage_;
  SttBackend& stt_;
  LlmBackend& llm_;
  const AnalysisModels& models_;
  std::int64_t id_;
  const ProgressCallback& progress_;
  const RetryPause& pause_;
};

void Run::report(std::string_view stage, std::uint8_t percent) {
  if (!progress_) return;
  // The callback only observes; whatever it does must not change the run.
  try {
    progress_(stage, percent);
  } catch (const std::exception& e) {
    log_brindle(fmt::format("analysis #{}: progress callback failed: {}", id_, e.what()));
  } catch (...) {
    log_brindle(fmt::format("analysis #{}: progress callback failed", id_));
  }
}

Result<std::vector<Seg>> Run::transcribe_track(const std::string& path, const char* unreadable,
                                               std::string_view prefix, const char* failed,
                                               std::optional<Error>& kept) {
  auto bytes = read_whole_file(path);
  // An unreadable file ends the whole run, unlike a failed transcription, which leaves the other
  // track a chance.
  if (!bytes) return fail(std::move(bytes).error().context(fmt::format("{}: {}", unreadable, path)));
  // A file of 255 bytes counts as a silent track and one of 256 is sent. No error is kept for a
  // short one.
  if (bytes->size() < kMinTrackBytes) return std::vector<Seg>{};
  auto segments = transcribe_with_retry(stt_, *bytes, prefix, pause_);
  if (segments) return segments;
  Error error = humanize_stt_error(segments.error()).context(failed);
  log_brindle(fmt::format("analysis #{}: {}", id_, error.format_chain()));
  // Logged already at this point, because the caller drops the kept error when the other track has
  // speech.
  kept = std::move(error);
  return std::vector<Seg>{};
}

Status Run::store_segments(const std::vector<Seg>& merged) {
  std::vector<storage::NewSegment> rows;
  rows.reserve(merged.size());
  // The track is told by the speaker label alone: exactly "me" is the microphone and every other
  // label the system sound. This relies on merge_segments having forced "me" on the microphone
  // segments.
  for (const Seg& s : merged)
    rows.push_back({s.speaker == "me" ? "mic" : "sys", s.speaker, s.t_start_ms, s.t_end_ms, s.text});
  return storage::insert_segments(storage_, id_, rows);
}

Result<std::string> Run::choose_call_type(const storage::Recording& row,
                                          const std::string& transcript) {
  // A recording marked as a lesson skips the classifier, so no "classifying" stage is reported and
  // progress goes from 50 straight to 75.
  if (row.is_lesson) {
    report("analyzing", 75);
    return std::string(kLessonCallType);
  }
  report("classifying", 60);
  json answer = BRINDLE_TRY_CTX(llm_.complete_json(models_.fast, kClassificationPrompt, transcript,
                                                   classification_schema(), "classification"),
                                "не удалось определить тип звонка (классификация)");
  report("analyzing", 75);
  // The schema was only a request to the model, so the shape is checked before use. The word
  // itself is passed on as it is; run() decides whether it is known.
  if (!answer.is_object()) return fail("модель не вернула тип звонка (call_type)");
  auto it = answer.find("call_type");
  if (it == answer.end() || !it->is_string()) return fail("модель не вернула тип звонка (call_type)");
  return it->get<std::string>();
}

Status Run::write_report(const std::string& call_type, const std::string& transcript) {
  report("reporting", 85);
  // The prompt and schema are built before the costly request, so a type without a report fails
  // without one.
  std::string prompt = BRINDLE_TRY(report_prompt(call_type));
  json schema = BRINDLE_TRY(report_schema(call_type));
  json answer = BRINDLE_TRY_CTX(llm_.complete_json(models_.strong, prompt, transcript, schema, "report"),
                                "не удалось составить отчёт");
  std::string report_json;
  // dump() throws when a string holds invalid UTF-8; caught here, the failure gets a text about
  // saving the report.
  try {
    report_json = answer.dump();
  } catch (const std::exception& e) {
    return fail(Error(e.what()).context("ошибка сохранения отчёта"));
  }
  // The report is stored before the items taken from it. If an item fails to store, the run fails
  // with the report and the earlier items already written.
  BRINDLE_TRYV(storage::upsert_report(storage_, id_, call_type, report_json, models_.strong));
  for (const NewCommitment& c : extract_commitments(answer))
    BRINDLE_TRYV(storage::insert_commitment(storage_, id_, c.kind, c.direction, c.text, c.assignee, c.due));
  for (const NewLessonMistake& m : extract_mistakes(answer))
    BRINDLE_TRYV(storage::insert_lesson_mistake(storage_, id_, m.category, m.severity, m.said,
                                                m.correct, m.why));
  return {};
}

Status Run::run() {
  // Comes before anything is written, so it cannot remove what this run stores.
  BRINDLE_TRYV(storage::clear_analysis(storage_, id_));
  std::optional<storage::Recording> found = BRINDLE_TRY(storage::get_recording(storage_, id_));
  if (!found) return fail(fmt::format("recording {} not found", id_));
  const storage::Recording& row = *found;
  BRINDLE_TRYV(storage::set_status(storage_, id_, RecordingStatus::Transcribing));

  std::optional<Error> mic_error;
  std::optional<Error> sys_error;
  std::vector<Seg> mic = BRINDLE_TRY(transcribe_track(row.mic_path, "не удалось прочитать дорожку микрофона",
                                                      "me", "ошибка распознавания дорожки «я» (микрофон)",
                                                      mic_error));
  report("transcribing", 25);
  std::vector<Seg> sys = BRINDLE_TRY(transcribe_track(row.sys_path, "не удалось прочитать системный звук",
                                                      "them", "ошибка распознавания дорожки «они» (системный звук)",
                                                      sys_error));
  report("transcribing", 50);
  // One track with segments is enough to go on, even if the other failed. With two failures the
  // microphone's error is the one returned.
  if (mic.empty() && sys.empty()) {
    if (mic_error) return fail(std::move(*mic_error));
    if (sys_error) return fail(std::move(*sys_error));
    return fail(std::string(kNoSpeech));
  }

  const std::vector<Seg> merged = merge_segments(std::move(mic), std::move(sys));
  // The segments are stored before the first model request, so a later failure in classification
  // or reporting does not come before the transcript is written.
  BRINDLE_TRYV(store_segments(merged));
  BRINDLE_TRYV(storage::set_status(storage_, id_, RecordingStatus::Transcribed));
  const std::string transcript = transcript_text(merged);
  BRINDLE_TRYV(storage::set_status(storage_, id_, RecordingStatus::Analyzing));

  const std::string call_type = BRINDLE_TRY(choose_call_type(row, transcript));
  // Must come before the report-type check, which would refuse this word as unexpected. The run
  // succeeds with its segments stored and no report.
  if (call_type == kNotACallType) {
    BRINDLE_TRYV(storage::set_status(storage_, id_, RecordingStatus::Ready));
    report("ready", 100);
    return {};
  }
  if (!is_report_type(call_type))
    return fail(fmt::format("неожиданный тип звонка от классификатора: {}", call_type));

  BRINDLE_TRYV(write_report(call_type, transcript));
  // Set only after the report and all its items are stored, so the run does not mark a
  // half-written report as ready.
  BRINDLE_TRYV(storage::set_status(storage_, id_, RecordingStatus::Ready));
  report("ready", 100);
  return {};
}

}  // namespace

Status analyze_recording(storage::Storage& storage, SttBackend& stt, LlmBackend& llm,
                         const AnalysisModels& models, std::int64_t recording_id,
                         const ProgressCallback& progress, const RetryPause& pause) {
  Status outcome;
  // Nothing may escape the analysis thread: an unexpected exception ends the run like any error.
  try {
    outcome = Run(storage, stt, llm, models, recording_id, progress, pause).run();
  } catch (const std::exception& e) {
    outcome = fail(fmt::format("analysis failed unexpectedly: {}", e.what()));
  } catch (...) {
    outcome = fail("analysis failed unexpectedly");
  }
  // Every failure passes here, returned or thrown, so the steps above need not reset the status
  // themselves.
  if (!outcome) {
    // A failure to record the failure leaves the status as it was; the run's own error counts.
    (void)storage::finish_analysis_with_error(storage, recording_id, outcome.error().format_chain());
  }
  return outcome;
}

}  // namespace brindle::ai
