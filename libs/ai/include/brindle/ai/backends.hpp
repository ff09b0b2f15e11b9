#pragma once
// The two remote services the analysis pipeline talks to: speech to text and structured answers
// of a language model. The caller builds a back end, owns it and lends it to the pipeline.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "brindle/error.hpp"

namespace brindle::ai {

// One transcript segment as a speech back end returns it; times in milliseconds from the start
// of the track file that was sent.
struct Seg {
  std::string speaker;
  std::int64_t t_start_ms = 0;
  std::int64_t t_end_ms = 0;
  std::string text;

  bool operator==(const Seg&) const = default;
};

class SttBackend {
 public:
  virtual ~SttBackend() = default;
  // `ogg` is one whole Ogg/Opus track file; `speaker_prefix` is "me" or "them". The list may be
  // empty and comes in no particular order. Error texts carry the transport failure texts and
  // the HTTP status number where there is one.
  virtual Result<std::vector<Seg>> transcribe(std::span<const std::uint8_t> ogg,
                                              std::string_view speaker_prefix) = 0;
  // Checks that the back end can be used (its key, or its server).
  virtual Status verify() = 0;
};

class LlmBackend {
 public:
  virtual ~LlmBackend() = default;
  // The model's answer, expected (not checked) to follow `schema`.
  virtual Result<nlohmann::json> complete_json(std::string_view model, std::string_view system,
                                               std::string_view user, const nlohmann::json& schema,
                                               std::string_view schema_name) = 0;
  virtual Status verify() = 0;
};

}  // namespace brindle::ai
