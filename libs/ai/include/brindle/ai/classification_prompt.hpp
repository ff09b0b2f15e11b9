#pragma once
// The system prompt of the classification request; the analysis pipeline is its only user.
#include <string_view>

namespace brindle::ai {

extern const std::string_view kClassificationPrompt;

}  // namespace brindle::ai
