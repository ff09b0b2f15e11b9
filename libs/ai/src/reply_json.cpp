/*
 * Reads JSON text so that failures come back as values. parse_json has check_json_depth scan the
 * raw bytes before the parser sees them, so no tree deeper than the limit is built; json_at and
 * json_i64 then pick values out of the finished tree and answer null or nullopt when nothing fits.
 */
#include "reply_json.hpp"

#include <fmt/format.h>

#include <limits>

#include "brindle/encoding.hpp"

namespace brindle::ai {

Status check_json_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // The character after a backslash is skipped, so an escaped quote does not end the string
      // and a bracket behind it is not counted.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) {
        return fail(fmt::format("JSON nested too deeply (more than {} levels)", kMaxJsonDepth));
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // At depth 0 a stray closing bracket is ignored, so the unsigned counter cannot wrap; the
      // parser rejects such text itself.
      --depth;
    }
  }
  return {};
}

Result<nlohmann::json> parse_json(std::string_view text) {
  BRINDLE_TRYV(check_json_depth(text));
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The parser quotes the bytes it stopped at, which may be broken UTF-8.
    return fail(utf8_lossy(e.what()));
  }
}

const nlohmann::json* json_at(const nlohmann::json& root, std::string_view pointer) {
  const nlohmann::json* at = &root;
  while (!pointer.empty()) {
    if (pointer.front() != '/') return nullptr;
    pointer.remove_prefix(1);
    std::size_t end = pointer.find('/');
    std::string token(pointer.substr(0, end));
    pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    // "~1" stands for "/" and "~0" for "~", in that order.
    for (std::size_t i = 0; (i = token.find("~1", i)) != std::string::npos;) token.replace(i, 2, "/");
    // Stepping past each new "~" keeps "~00" at "~0" instead of decoding it twice.
    for (std::size_t i = 0; (i = token.find("~0", i)) != std::string::npos; ++i) token.replace(i, 2, "~");
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      // Up to 18 digits cannot overflow a 64-bit index; "0" is an index, "01" is not.
      if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return nullptr;
      std::size_t index = 0;
      for (char c : token) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<std::size_t>(c - '0');
      }
      if (index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
  }
  return at;
}

std::optional<std::int64_t> json_i64(const nlohmann::json& value) {
  // The parser stores non-negative integers as unsigned, so 9223372036854775808 arrives here and
  // gives nullopt, not a negative number.
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out)) {
    // Only operands of the same sign can overflow, so the sign of b tells which end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

}  // namespace brindle::ai
