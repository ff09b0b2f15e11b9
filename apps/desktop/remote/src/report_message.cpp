/*
 * Composes the plain-text message that reports one call: title, date and duration, then the
 * summary, the task lines and a signature. Missing parts are left out, and the finished text is
 * repaired to valid UTF-8 and only then cut to the length limit.
 */
#include "brindle/app/report_message.hpp"

#include <fmt/format.h>

#include "brindle/app/report_content.hpp"
#include "brindle/encoding.hpp"
#include "brindle/text.hpp"

namespace brindle::app {

// Fractions of a second are dropped: 65'999 ms gives "1:05" and 3'725'000 ms gives "1:02:05". The
// hour form starts at exactly 3'600'000 ms.
std::string format_call_duration(std::optional<std::int64_t> duration_ms) {
  if (!duration_ms) return "—";
  const std::int64_t ms = *duration_ms;
  const std::int64_t seconds = (ms / 1000) % 60;
  if (ms < 3'600'000) return fmt::format("{}:{:02}", ms / 60'000, seconds);
  return fmt::format("{}:{:02}:{:02}", ms / 3'600'000, (ms / 60'000) % 60, seconds);
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so a two-byte Cyrillic letter
// counts once.
std::size_t utf8_chars(std::string_view text) {
  std::size_t chars = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

namespace {

// Commitments come first, whatever their status. A report item is dropped when an earlier line
// contains it, but not the other way round: after "call back on Monday" the item "call back" is
// skipped, while a longer item is kept.
std::vector<std::string> message_lines(const std::vector<storage::Commitment>& commitments,
                                       const ReportContent& content) {
  std::vector<std::string> lines;
  for (const auto& c : commitments) {
    std::string_view text = trim(c.text);
    if (text.empty()) continue;
    lines.push_back(fmt::format("• [{}] {}", c.direction == "mine" ? "мы" : "нам", text));
  }
  for (const auto& item : content.items) {
    bool already = false;
    for (const auto& line : lines) {
      if (line.find(item) != std::string::npos) {
        already = true;
        break;
      }
    }
    if (!already) lines.push_back(fmt::format("• {}", item));
  }
  return lines;
}

}  // namespace

std::string compose_report_message(const storage::Recording& recording,
                                   const std::optional<storage::ReportRow>& report,
                                   const std::vector<storage::Commitment>& commitments) {
  const ReportContent content = report ? read_report_content(report->report_json) : ReportContent{};
  const std::vector<std::string> lines = message_lines(commitments, content);

  const std::string_view started = recording.started_at_utc;
  std::string message = fmt::format("📞 {}\n📅 {} · ⏱ {}\n", call_title(recording),
                                    utf8_prefix(started, 10), format_call_duration(recording.duration_ms));
  if (!content.summary.empty()) message += fmt::format("\n{}\n", content.summary);
  if (!lines.empty()) {
    message += "\nЗадачи / договорённости:\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i != 0) message += '\n';
      message += lines[i];
    }
    message += '\n';
  }
  if (content.summary.empty() && lines.empty()) {
    message += "\n(отчёт ещё пуст — обработайте запись или допишите summary)\n";
  }
  message += "\n";
  message += kSignature;

  // Telegram takes UTF-8 only; a stored title with broken bytes is sent with U+FFFD in their place.
  message = utf8_lossy(message);
  // Measured after the repair, which can change the text's length. One character fewer is kept to
  // make room for the ellipsis, and the cut takes the end of the message, signature included.
  if (utf8_chars(message) > kReportMessageMaxChars) {
    message = utf8_prefix(message, kReportMessageMaxChars - 1) + "…";
  }
  return message;
}

}  // namespace brindle::app
