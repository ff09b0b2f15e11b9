#pragma once
// Reading the JSON replies of remote services without exceptions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "brindle/error.hpp"

namespace brindle::ai {

// Arrays and objects nested deeper than this are refused when a reply is read: dumping, copying
// and comparing a JSON value recurse once a level, so a hostile reply could overflow the stack.
// No reply or report of ours nests more than a few levels.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Fails with "JSON nested too deeply (more than 256 levels)" when the brackets of `text` (outside
// its strings) nest deeper than kMaxJsonDepth; says nothing else about whether it is JSON.
Status check_json_depth(std::string_view text);

// The whole text as one JSON document (white space around it allowed), no deeper than
// kMaxJsonDepth; the parser's error text, made valid UTF-8, otherwise.
Result<nlohmann::json> parse_json(std::string_view text);

// The value at an RFC 6901 pointer, or null when any step is missing.
const nlohmann::json* json_at(const nlohmann::json& root, std::string_view pointer);

// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> json_i64(const nlohmann::json& value);

std::int64_t saturating_add(std::int64_t a, std::int64_t b);

}  // namespace brindle::ai
