/*
 * Turns a Range header and a size into what to serve: the whole content, one part with both ends
 * included, or unsatisfiable. A header that is malformed, uses another unit or lists several
 * ranges counts as absent and gives the whole.
 */
#include "brindle/app/byte_range.hpp"

#include <cctype>
#include <limits>

namespace brindle::app {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, at least one, no overflow.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps: after 1844674407370955161 a digit 5 still fits
    // the 64-bit maximum, a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

bool unit_is_bytes(std::string_view unit) {
  constexpr std::string_view kBytes = "bytes";
  if (unit.size() != kBytes.size()) return false;
  for (std::size_t i = 0; i < unit.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(unit[i])) != kBytes[i]) return false;
  }
  return true;
}

}  // namespace

ByteRange resolve_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
  const ByteRange whole;
  if (!header) return whole;
  std::string_view value = *header;
  auto eq = value.find('=');
  if (eq == std::string_view::npos || !unit_is_bytes(trim(value.substr(0, eq)))) return whole;
  std::string_view spec = trim(value.substr(eq + 1));
  if (spec.find(',') != std::string_view::npos) return whole;
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view first_text = spec.substr(0, dash);
  std::string_view last_text = spec.substr(dash + 1);

  if (first_text.empty()) {  // suffix: the last N bytes
    auto n = parse_number(last_text);
    if (!n) return whole;
    if (*n == 0 || size == 0) return {ByteRange::Kind::Unsatisfiable};
    // A suffix longer than the content is cut to it: with size 1000, "-200" gives 800 to 999 and
    // "-5000" gives 0 to 999.
    std::uint64_t count = *n < size ? *n : size;
    return {ByteRange::Kind::Part, size - count, size - 1};
  }
  auto first = parse_number(first_text);
  if (!first) return whole;
  // The zero case keeps size - 1 from wrapping; with size 0 every first position is then
  // unsatisfiable below.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto given = parse_number(last_text);
    // With size 1000, "500-400" gives the whole, "500-2000" is cut to 500 to 999, and "1000-" is
    // unsatisfiable.
    if (!given || *given < *first) return whole;
    if (*given < last) last = *given;
  }
  if (*first >= size) return {ByteRange::Kind::Unsatisfiable};
  return {ByteRange::Kind::Part, *first, last};
}

}  // namespace brindle::app
