/*
 * Turns the record lists of a report into typed records. The extract functions hand their list key
 * and a parse function to extract_list, which keeps the order and drops an item that parse
 * refuses, so one malformed record does not lose the rest.
 */
#include "brindle/ai/report_extract.hpp"

#include <string>

namespace brindle::ai {
namespace {

using nlohmann::json;

// A string member of an object item, or nothing for a missing key or another type.
std::optional<std::string> string_at(const json& item, const char* key) {
  auto it = item.find(key);
  if (it == item.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class Record, class Parse>
std::vector<Record> extract_list(const json& report, const char* key, Parse parse) {
  // A report that is no object, a missing key and a value that is no array all give an empty list,
  // so a caller cannot tell them from a report without records.
  std::vector<Record> out;
  if (!report.is_object()) return out;
  auto list = report.find(key);
  if (list == report.end() || !list->is_array()) return out;
  for (const json& item : *list) {
    if (auto record = parse(item)) out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace

std::optional<NewCommitment> parse_commitment(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto direction = string_at(item, "direction");
  auto what = string_at(item, "what");
  auto kind = string_at(item, "kind");
  if (!direction || !what || !kind) return std::nullopt;
  NewCommitment c;
  c.kind = std::move(*kind);
  c.direction = std::move(*direction);
  c.text = std::move(*what);
  // A missing, null or non-string "due" leaves the field empty; it does not drop the record.
  c.due = string_at(item, "due");
  return c;
}

std::optional<NewLessonMistake> parse_mistake(const json& item) {
  if (!item.is_object()) return std::nullopt;
  auto category = string_at(item, "category");
  auto severity = string_at(item, "severity");
  auto said = string_at(item, "said");
  auto correct = string_at(item, "correct");
  auto why = string_at(item, "why");
  if (!category || !severity || !said || !correct || !why) return std::nullopt;
  // The fields are filled by position and are all strings here, so swapping two would still
  // compile.
  return NewLessonMistake{std::move(*category), std::move(*severity), std::move(*said),
                          std::move(*correct), std::move(*why)};
}

std::vector<NewCommitment> extract_commitments(const json& report) {
  return extract_list<NewCommitment>(report, "commitments", parse_commitment);
}

std::vector<NewLessonMistake> extract_mistakes(const json& report) {
  return extract_list<NewLessonMistake>(report, "mistakes", parse_mistake);
}

}  // namespace brindle::ai
