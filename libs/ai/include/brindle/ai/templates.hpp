#pragma once
// The call-type vocabulary and the system prompts of the report request.
#include <array>
#include <string>
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::ai {

// Every word the classifier may answer, in the order of its schema's enumeration.
inline constexpr std::array<std::string_view, 6> kCallTypes = {
    "sale", "standup", "interview", "consult", "english_lesson", "not_a_call"};
// The call types that have a report; "not_a_call" has none.
inline constexpr std::array<std::string_view, 5> kReportTypes = {
    "sale", "standup", "interview", "consult", "english_lesson"};
inline constexpr std::string_view kLessonCallType = "english_lesson";
inline constexpr std::string_view kNotACallType = "not_a_call";

// Byte-for-byte: case matters and nothing is trimmed.
bool is_report_type(std::string_view call_type);

// The part of every report prompt that does not depend on the call type.
std::string_view report_base_prompt();
// The type's addition to the base prompt; empty for a text that is no report type.
std::string_view report_type_addition(std::string_view call_type);

// The base prompt, "\n\n" and the type's addition. Any text but the five report types is
// refused: the caller checks the type first.
Result<std::string> report_prompt(std::string_view call_type);

}  // namespace brindle::ai
