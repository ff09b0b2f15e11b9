#pragma once
// What the deliveries read from a stored report and a recording: the call title, the summary and
// the task-like items of the report.
#include <string>
#include <string_view>
#include <vector>

#include "brindle/storage/recordings.hpp"

namespace brindle::app {

struct ReportContent {
  std::string summary;             // trimmed; empty when there is none
  std::vector<std::string> items;  // trimmed, none empty, in key order
  bool operator==(const ReportContent&) const = default;
};

// From the report's JSON text: "summary" when a string; the string elements of the arrays under
// "tasks", "agreements", "next_step" and "requirements", in that order, and "next_step" also when it
// is itself a string. A text that is no JSON object gives nothing.
ReportContent read_report_content(std::string_view report_json);

// The window title when its trimmed text is not empty (sent untrimmed), else the source
// application by the same rule, else "Созвон #{id}".
std::string call_title(const storage::Recording& recording);

}  // namespace brindle::app
