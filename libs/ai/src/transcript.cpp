/*
 * Joins the microphone and system tracks into one list ordered by start time, and renders a list
 * of segments as labelled lines.
 */
#include <algorithm>

#include "brindle/ai/pipeline.hpp"

namespace brindle::ai {

std::vector<Seg> merge_segments(std::vector<Seg> mic, std::vector<Seg> sys) {
  std::vector<Seg> merged;
  merged.reserve(mic.size() + sys.size());
  for (Seg& s : mic) {
    // Replaces whatever label the recognizer gave, so "me-3" also becomes "me"; sys labels are
    // kept.
    s.speaker = "me";
    merged.push_back(std::move(s));
  }
  for (Seg& s : sys) merged.push_back(std::move(s));
  // Stability keeps mic segments ahead of sys segments that start at the same millisecond.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const Seg& a, const Seg& b) { return a.t_start_ms < b.t_start_ms; });
  return merged;
}

std::string transcript_text(std::span<const Seg> segments) {
  std::string text;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text.append("[").append(segments[i].speaker).append("] ").append(segments[i].text);
  }
  return text;
}

}  // namespace brindle::ai
