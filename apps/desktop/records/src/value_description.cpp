/*
 * Puts a JSON value into a short phrase that names its kind and, for scalars, its content, such as
 * integer `5`. The entry point switches on the stored type and hands strings and numbers to the
 * helpers, while containers are named without their elements. Strings are made valid UTF-8 first,
 * then walked one character at a time, with a sorted range table deciding which characters are
 * written as hex escapes. No state is kept between calls.
 */
#include "brindle/app/value_description.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

#include <nlohmann/json.hpp>

#include "brindle/app/json_writer.hpp"
#include "brindle/encoding.hpp"
#include "brindle/text.hpp"

namespace brindle::app {
namespace {

struct Range {
  char32_t first, last;
};

// Unicode 15.0: controls (Cc), format characters (Cf), line and paragraph separators (Zl, Zp)
// and the space separators (Zs) other than U+0020, in ascending order.
constexpr Range kNonPrinting[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00A0, 0x00A0}, {0x00AD, 0x00AD},
    {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
    {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x1680, 0x1680}, {0x180E, 0x180E},
    {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x2064}, {0x2066, 0x206F},
    {0x3000, 0x3000}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

bool is_non_printing(char32_t c) {
  // The search finds the first range starting above c, so the one before it is the sole candidate;
  // this needs the table ascending and without overlaps. For U+0041 it stops at 0x007F, and the
  // previous range ends at 0x001F, so the answer is false.
  auto it = std::upper_bound(std::begin(kNonPrinting), std::end(kNonPrinting), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kNonPrinting) && c <= std::prev(it)->last;
}

std::string describe_string(std::string_view raw) {
  // Declared outside the branch because `text` may point into it for the rest of the function.
  std::string lossy;
  std::string_view text = raw;
  if (!is_valid_utf8(raw)) {
    lossy = utf8_lossy(raw);
    text = lossy;
  }
  std::string out = "string \"";
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char ch = decode_utf8_at(text, i);
    char32_t c = ch.value;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_non_printing(c)) {
          char buf[8];
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
          out += "\\u{";
          out.append(buf, end);
          out += '}';
        } else {
          out.append(text.substr(i, ch.length));
        }
    }
    i += ch.length;
  }
  out += '"';
  return out;
}

std::string describe_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string describe_float(double value) { return "floating point `" + format_f64(value) + "`"; }

std::string describe_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return describe_integer(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
    case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: return "unit";
  }
  return "unit";
}

}  // namespace brindle::app
