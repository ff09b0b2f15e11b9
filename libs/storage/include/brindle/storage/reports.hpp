#pragma once
// What an analysis stores beside the transcript: one report per recording, its commitments, the
// learner's mistakes of an English lesson, and the statistics drawn from those mistakes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/error.hpp"
#include "brindle/storage/storage.hpp"

namespace brindle::storage {

struct ReportRow {
  std::int64_t recording_id = 0;
  std::string template_key;
  std::string report_json;
  std::string model;

  bool operator==(const ReportRow&) const = default;
};

struct Commitment {
  std::int64_t id = 0;
  std::int64_t recording_id = 0;
  std::string kind;
  std::string direction;
  std::string text;
  std::optional<std::string> assignee;
  std::optional<std::string> due;
  std::string status;

  bool operator==(const Commitment&) const = default;
};

struct LessonMistakeStat {
  std::string category;
  std::int64_t total = 0;    // mistakes of the category
  std::int64_t lessons = 0;  // lessons in which it occurs

  bool operator==(const LessonMistakeStat&) const = default;
};

// The records the report extraction produces; stored through insert_commitment and
// insert_lesson_mistake field by field.
struct NewCommitment {
  std::string kind;
  std::string direction;
  std::string text;
  std::optional<std::string> assignee;
  std::optional<std::string> due;

  bool operator==(const NewCommitment&) const = default;
};

struct NewLessonMistake {
  std::string category;
  std::string severity;
  std::string said;
  std::string correct;
  std::string why;

  bool operator==(const NewLessonMistake&) const = default;
};

// Inserts the recording's report or replaces the one it has.
Status upsert_report(Storage& storage, std::int64_t recording_id, std::string_view template_key,
                     std::string_view report_json, std::string_view model);
// None when the recording has no report.
Result<std::optional<ReportRow>> get_report(Storage& storage, std::int64_t recording_id);

// Removes every result of the recording (full-text rows first, while their transcripts rows
// still name them) and its analysis_error; the status is left to the caller.
Status clear_analysis(Storage& storage, std::int64_t recording_id);
// Status back to "error" when the recording itself failed, else "finalized"; stores the text.
Status finish_analysis_with_error(Storage& storage, std::int64_t recording_id,
                                  std::string_view error);

// Status takes its default "open".
Status insert_commitment(Storage& storage, std::int64_t recording_id, std::string_view kind,
                         std::string_view direction, std::string_view text,
                         const std::optional<std::string>& assignee,
                         const std::optional<std::string>& due);
// In insertion order.
Result<std::vector<Commitment>> list_commitments(Storage& storage, std::int64_t recording_id);

Status insert_lesson_mistake(Storage& storage, std::int64_t recording_id,
                             std::string_view category, std::string_view severity,
                             std::string_view said, std::string_view correct,
                             std::string_view why);
// Mistakes per category over the `limit` newest English-lesson reports (highest recording id
// first): most frequent first, equal totals by category in byte order.
Result<std::vector<LessonMistakeStat>> lesson_stats(Storage& storage, std::int64_t limit);

}  // namespace brindle::storage
