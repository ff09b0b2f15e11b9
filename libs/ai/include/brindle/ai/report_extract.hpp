#pragma once
// The commitments and lesson mistakes of a finished report, as records for the store.
// Extraction never fails: unusable items are skipped.
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/storage/reports.hpp"

namespace brindle::ai {

using storage::NewCommitment;
using storage::NewLessonMistake;

// The usable items of the report's "commitments" list, in list order.
std::vector<NewCommitment> extract_commitments(const nlohmann::json& report);
// The usable items of the report's "mistakes" list, in list order.
std::vector<NewLessonMistake> extract_mistakes(const nlohmann::json& report);

// "direction", "what" and "kind" must be strings (copied as they are); "due" is kept only when
// it is a string. The assignee is always empty.
std::optional<NewCommitment> parse_commitment(const nlohmann::json& item);
// All five fields must be strings; the enumeration words are not checked.
std::optional<NewLessonMistake> parse_mistake(const nlohmann::json& item);

}  // namespace brindle::ai
