#pragma once
// The JSON schemas of the model's answers (strict structured output) and their builders.
// nlohmann::json keeps object keys in ascending byte order, so dump() gives the exact bytes
// the back ends send. Each call builds a new value; nothing is cached.
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/error.hpp"

namespace brindle::ai {

// {"type":"string"}
nlohmann::json string_schema();
// {"type":"array","items":{"type":"string"}}
nlohmann::json string_array_schema();
// Wraps an object of properties: every key required (in ascending byte order), no other keys.
nlohmann::json strict_object_schema(nlohmann::json properties);

// {"call_type": one of the six call types, "language", "summary"}.
nlohmann::json classification_schema();
// The report of one of the five report types; any other text is refused.
Result<nlohmann::json> report_schema(std::string_view call_type);

}  // namespace brindle::ai
