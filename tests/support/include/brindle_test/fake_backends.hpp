/*
 * Each fake records a call before it looks for an answer, so calls that end in an error are
 * recorded too. The speech fake picks its queue by speaker prefix, while the language fake has one
 * queue whatever the model or schema. Neither locks its state, so a test must not let calls
 * overlap.
 */
#pragma once
// In-memory speech and language back ends: scripted answers, every call recorded. Header only;
// the including suite links brindle::ai.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "brindle/ai/backends.hpp"

namespace brindle::ai::testing {

class FakeStt final : public SttBackend {
 public:
  struct Call {
    std::string prefix;
    std::size_t bytes;
  };
  // Answers per speaker prefix, used in turn; the last one repeats.
  std::map<std::string, std::deque<Result<std::vector<Seg>>>> script;
  std::vector<Call> calls;

  Result<std::vector<Seg>> transcribe(std::span<const std::uint8_t> ogg,
                                      std::string_view prefix) override {
    calls.push_back({std::string(prefix), ogg.size()});
    // An unscripted prefix gets an empty queue inserted here and so succeeds with no segments.
    auto& answers = script[std::string(prefix)];
    if (answers.empty()) return std::vector<Seg>{};
    Result<std::vector<Seg>> next = answers.front();
    // With A and B queued, successive calls get A, B, B.
    if (answers.size() > 1) answers.pop_front();
    return next;
  }
  Status verify() override { return {}; }
};

class FakeLlm final : public LlmBackend {
 public:
  struct Call {
    std::string model, system, user, schema, schema_name;
  };
  std::deque<Result<nlohmann::json>> answers;
  std::vector<Call> calls;

  Result<nlohmann::json> complete_json(std::string_view model, std::string_view system,
                                       std::string_view user, const nlohmann::json& schema,
                                       std::string_view schema_name) override {
    calls.push_back({std::string(model), std::string(system), std::string(user), schema.dump(),
                     std::string(schema_name)});
    // Answers are used up here, so a test queues one per expected call.
    if (answers.empty()) return fail("no scripted answer");
    Result<nlohmann::json> next = std::move(answers.front());
    answers.pop_front();
    return next;
  }
  Status verify() override { return {}; }
};

}  // namespace brindle::ai::testing
