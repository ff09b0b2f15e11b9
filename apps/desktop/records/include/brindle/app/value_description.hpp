#pragma once
// How a JSON value that was met is described in "invalid type: {}, expected {}": "null",
// "boolean `true`", "integer `5`", "floating point `5.0`", "string \"...\"", "sequence", "map".
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace brindle::app {

// "string " and the text in double quotes: a backslash before '"' and '\', \t \r \n \0 for those
// controls, \u{hex} (lower case, no leading zeros) for the other characters that do not print
// (other controls, format characters, line and paragraph separators, spaces other than U+0020);
// every other character as it is. Bytes that are not UTF-8 are shown as U+FFFD.
std::string describe_string(std::string_view text);
std::string describe_integer(std::int64_t value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_float(double value);
std::string describe_value(const nlohmann::json& value);

// True for the characters describe_string writes as \u{hex}.
bool is_non_printing(char32_t c);

}  // namespace brindle::app
