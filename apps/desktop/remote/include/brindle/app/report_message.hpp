#pragma once
// The plain-text message a recording's report is delivered to Telegram as: title, date and
// duration, the summary, the commitments and report items, the signature.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"

namespace brindle::app {

// Longest message sent, in characters (Unicode scalar values); a longer one is cut to one
// character less and "…" appended.
inline constexpr std::size_t kReportMessageMaxChars = 3900;
inline constexpr std::string_view kSignature = "— Parlevo";

// "—" when absent; "M:SS" below an hour, "H:MM:SS" from an hour on (every division rounds down).
std::string format_call_duration(std::optional<std::int64_t> duration_ms);

// The whole message, capped. A report_json that is not a JSON object counts as no report.
std::string compose_report_message(const storage::Recording& recording,
                                   const std::optional<storage::ReportRow>& report,
                                   const std::vector<storage::Commitment>& commitments);

// The number of characters (Unicode scalar values) of valid UTF-8 text.
std::size_t utf8_chars(std::string_view text);

}  // namespace brindle::app
