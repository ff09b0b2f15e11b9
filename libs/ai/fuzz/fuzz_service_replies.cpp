// Any bytes as a reply of the speech services: the readers must give segments or an error text
// that can be written as JSON, never crash or throw.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/ai/deepgram.hpp"
#include "brindle/ai/server_stt.hpp"
#include "brindle/http_client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto segs = brindle::ai::parse_stt_response(text);
  if (!segs) (void)nlohmann::json(segs.error().format_chain()).dump();

  auto answer = nlohmann::json::parse(text, nullptr, false);
  if (!answer.is_discarded()) {
    for (const auto& s : brindle::ai::group_words_into_segments(answer, "them")) {
      (void)nlohmann::json{{"speaker", s.speaker}, {"text", s.text}}.dump();
    }
  }
  (void)brindle::http::mask_proxy_url(text);
  return 0;
}
