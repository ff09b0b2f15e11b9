// Any bytes as a reply of the remote services: the readers must give a value, segments or an
// error text that can be written as JSON, never crash or throw. What a reply parses to is dumped,
// copied and compared, as the pipeline does with a report; those recurse once a level, so the
// reader must never hand on a value nested deeper than its limit.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../src/reply_json.hpp"
#include "brindle/ai/deepgram.hpp"
#include "brindle/ai/server_stt.hpp"
#include "brindle/http_client.hpp"

namespace {

// Depth of arrays and objects, measured without recursion.
std::size_t nesting(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto segs = brindle::ai::parse_stt_response(text);
  if (!segs) (void)nlohmann::json(segs.error().format_chain()).dump();

  auto answer = brindle::ai::parse_json(text);
  if (answer) {
    if (nesting(*answer) > brindle::ai::kMaxJsonDepth) __builtin_trap();
    const nlohmann::json copy = *answer;
    if (copy != *answer) __builtin_trap();
    (void)copy.dump();
    for (const auto& s : brindle::ai::group_words_into_segments(*answer, "them")) {
      (void)nlohmann::json{{"speaker", s.speaker}, {"text", s.text}}.dump();
    }
  } else {
    (void)nlohmann::json(answer.error().format_chain()).dump();
  }
  (void)brindle::http::mask_proxy_url(text);
  return 0;
}
