#pragma once
// Reading the JSON replies of remote services without exceptions.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/error.hpp"

namespace brindle::ai {

// The whole text as one JSON document (white space around it allowed); the parser's error text,
// made valid UTF-8, otherwise.
Result<nlohmann::json> parse_json(std::string_view text);

// The value at an RFC 6901 pointer, or null when any step is missing.
const nlohmann::json* json_at(const nlohmann::json& root, std::string_view pointer);

// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> json_i64(const nlohmann::json& value);

std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace brindle::ai
