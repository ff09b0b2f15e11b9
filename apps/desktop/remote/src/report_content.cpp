/*
 * Reads a stored report's JSON into a summary and one flat item list, and picks the title shown
 * for a call; JSON that is broken or of the wrong type is skipped, not reported.
 */
#include "brindle/app/report_content.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "brindle/text.hpp"

namespace brindle::app {

ReportContent read_report_content(std::string_view report_json) {
  ReportContent out;
  // With exceptions off, a parse failure yields a discarded value, so broken JSON reads as an
  // empty report.
  nlohmann::json value = nlohmann::json::parse(report_json, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return out;

  if (auto it = value.find("summary"); it != value.end() && it->is_string()) {
    out.summary = std::string(trim(it->get_ref<const std::string&>()));
  }
  // Items follow this key order, not the order in the JSON, and repeats are kept.
  for (const char* key : {"tasks", "agreements", "next_step", "requirements"}) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (it->is_array()) {
      for (const auto& element : *it) {
        if (!element.is_string()) continue;
        std::string_view item = trim(element.get_ref<const std::string&>());
        if (!item.empty()) out.items.emplace_back(item);
      }
    } else if (it->is_string() && std::string_view(key) == "next_step") {
      std::string_view item = trim(it->get_ref<const std::string&>());
      if (!item.empty()) out.items.emplace_back(item);
    }
  }
  return out;
}

std::string call_title(const storage::Recording& recording) {
  for (const auto* text : {&recording.window_title, &recording.source_app}) {
    // Blankness is tested on the trimmed text, but the title is returned untrimmed.
    if (*text && !trim(**text).empty()) return **text;
  }
  return fmt::format("Созвон #{}", recording.id);
}

}  // namespace brindle::app
