/*
 * Reads JSON text in one forward pass over a single position, pos_, and builds no tree. Callers
 * drive it: peek shows the next byte that is not blank, array_next and object_next step through
 * containers, and the read functions consume one token from the position peek left. Errors take
 * their line and column from pos_, so the moment a byte is consumed decides what place is
 * reported. enter and leave bound the nesting, which keeps the recursion of skip_value finite.
 * Text and number rules are checked in skipped values too.
 */
#include "brindle/app/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "brindle/app/value_description.hpp"
#include "brindle/text.hpp"

namespace brindle::app {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Takes an int so that the end marker -1 can be passed and is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Skips blanks for good but leaves the byte it returns unread. The unsigned cast keeps bytes from
// 0x80 up positive, so that 0xFF is not mistaken for the end marker -1.
int JsonReader::peek() {
  while (pos_ < in_.size() && is_blank(in_[pos_])) ++pos_;
  return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : -1;
}

Error JsonReader::error(std::string_view text) const {
  // Worked out only on failure, from the consumed prefix.
  std::string_view done = in_.substr(0, std::min(pos_, in_.size()));
  std::size_t line = 1 + static_cast<std::size_t>(std::count(done.begin(), done.end(), '\n'));
  std::size_t last_nl = done.rfind('\n');
  std::size_t column = last_nl == std::string_view::npos ? done.size() : done.size() - last_nl - 1;
  std::string message(text);
  message += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return Error(std::move(message));
}

// Called once per opened bracket or brace, paired with leave after the closing one. A refused
// level is given back at once; with depth_left_ at 3, two levels open and the third is refused.
Status JsonReader::enter() {
  if (--depth_left_ <= 0) {
    ++depth_left_;
    return fail("recursion limit exceeded");
  }
  return {};
}

// Reads a string with pos_ on its opening quote and leaves pos_ after the closing one. Without
// escapes the result is a view into the input and nothing is copied; with one, it is a view into
// scratch, valid until scratch changes. Callers must therefore use the view before they reuse
// scratch.
Result<std::string_view> JsonReader::read_key(std::string& scratch) {
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  bool escaped = false;
  // On the first escape, moves what was read so far into scratch and marks the string as escaped.
  const auto flush = [&](std::size_t from) {
    if (!escaped) {
      scratch.assign(in_.data() + start, from - start);
      escaped = true;
    }
  };
  // Start of the plain bytes not yet copied to scratch. For "a\nb" the first escape copies a, the
  // newline is added, run moves to b, and the closing quote appends b.
  std::size_t run = start;
  while (true) {
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ >= in_.size()) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c >= 0x80) {
      std::size_t len = decode_utf8_at(in_, pos_).length;
      if (len == 0) return fail_at_byte("invalid UTF-8 in string");
      pos_ += len;
      // run stays where it is, so a multi-byte character is copied later together with the plain
      // bytes around it.
      continue;
    }
    if (c < 0x20) return fail_at_byte("control character (\\u0000-\\u001F) found while parsing a string");
    if (c == '"') {
      ++pos_;
      if (!escaped) return in_.substr(start, pos_ - 1 - start);
      // pos_ already stands past the closing quote, hence the 1 taken off.
      scratch.append(in_.data() + run, pos_ - 1 - run);
      return std::string_view(scratch);
    }
    // A backslash: everything before it is kept, then the escape decoded.
    if (escaped) {
      scratch.append(in_.data() + run, pos_ - run);
    } else {
      flush(pos_);
    }
    ++pos_;
    if (pos_ >= in_.size()) return fail("EOF while parsing a string");
    char e = in_[pos_++];
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        const auto hex4 = [&]() -> Result<char32_t> {
          char32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= in_.size()) return fail("EOF while parsing a string");
            int h = hex_value(in_[pos_]);
            if (h < 0) return fail_at_byte("invalid escape");
            ++pos_;
            v = (v << 4) | static_cast<char32_t>(h);
          }
          return v;
        };
        char32_t cp = BRINDLE_TRY(hex4());
        // A low half may come only after a high half, where it is read below; on its own it has no
        // character.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (pos_ >= in_.size()) return fail("EOF while parsing a string");
            if (in_[pos_] != want) return fail_at_byte("lone leading surrogate in hex escape");
            ++pos_;
          }
          char32_t lo = BRINDLE_TRY(hex4());
          if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default:
        return fail("invalid escape");
    }
    run = pos_;
  }
}

Status JsonReader::read_string(std::string& out) {
  std::string scratch;
  std::string_view v = BRINDLE_TRY(read_key(scratch));
  // Equal addresses mean the text was built in scratch, which can be moved out; otherwise it lies
  // in the input and is copied. On an error, out is not touched.
  if (v.data() == scratch.data()) {
    out = std::move(scratch);
  } else {
    out.assign(v);
  }
  return {};
}

// Checks the number grammar by hand, then converts the span. Plain integers keep full 64-bit
// precision as Unsigned or Negative; everything else becomes a double. pos_ must stand on the
// minus sign or first digit, and ends just after the number.
Result<JsonNumber> JsonReader::read_number() {
  const std::size_t start = pos_;
  const auto at = [&](std::size_t k) { return k < in_.size() ? static_cast<unsigned char>(in_[k]) : -1; };
  bool negative = false;
  if (at(pos_) == '-') {
    negative = true;
    ++pos_;
  }
  const auto digit_or_fail = [&]() -> Status {
    int c = at(pos_);
    if (c < 0) return fail("EOF while parsing a value");
    if (!is_digit(c)) return fail_at_byte("invalid number");
    return {};
  };
  BRINDLE_TRYV(digit_or_fail());
  const std::size_t int_start = pos_;
  if (at(pos_) == '0') {
    ++pos_;
    // A leading zero must be the whole integer part: 0 and 0.5 pass, 01 does not.
    if (is_digit(at(pos_))) return fail_at_byte("invalid number");
  } else {
    while (is_digit(at(pos_))) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  std::size_t frac_start = 0, frac_end = 0;
  if (at(pos_) == '.') {
    is_float = true;
    ++pos_;
    BRINDLE_TRYV(digit_or_fail());
    frac_start = pos_;
    while (is_digit(at(pos_))) ++pos_;
    frac_end = pos_;
  }
  std::int64_t exponent = 0;
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (at(pos_) == '+' || at(pos_) == '-') exp_negative = at(pos_++) == '-';
    BRINDLE_TRYV(digit_or_fail());
    while (is_digit(at(pos_))) {
      // Capped so that a very long run of exponent digits cannot overflow the integer. The value
      // is used only to tell overflow from underflow below.
      exponent = std::min<std::int64_t>(exponent * 10 + (at(pos_) - '0'), 1'000'000'000);
      ++pos_;
    }
    if (exp_negative) exponent = -exponent;
  }
  JsonNumber n;
  if (!is_float) {
    std::uint64_t mag = 0;
    auto [p, ec] = std::from_chars(in_.data() + int_start, in_.data() + int_end, mag);
    (void)p;
    // from_chars reports integers above 18446744073709551615 as out of range; those fall through
    // to floating point.
    if (ec == std::errc() && !negative) {
      n.kind = JsonNumber::Kind::Unsigned;
      n.u = mag;
      return n;
    }
    // The magnitude may reach 2^63, one more than the largest positive signed value, so
    // -9223372036854775808 still fits. Zero is left out because an integer would lose the sign of
    // -0.
    if (ec == std::errc() && negative && mag != 0 && mag <= (std::uint64_t{1} << 63)) {
      n.kind = JsonNumber::Kind::Negative;
      // Negates while still unsigned, since negating 2^63 as a signed value would overflow.
      n.i = static_cast<std::int64_t>(0 - mag);
      return n;
    }
  }
  // Floating point: fractions, exponents, -0 and integers beyond the 64-bit ranges.
  n.kind = JsonNumber::Kind::Float;
  auto [p, ec] = std::from_chars(in_.data() + start, in_.data() + pos_, n.f);
  (void)p;
  // from_chars gives the same error for too large and too small and leaves n.f unset, so the
  // digits decide which it was.
  if (ec == std::errc::result_out_of_range) {
    // Overflow when the first significant digit stands at or above the units place.
    std::int64_t place = 0;
    bool found = false;
    for (std::size_t k = int_start; k < int_end && !found; ++k) {
      if (in_[k] != '0') {
        place = static_cast<std::int64_t>(int_end - k);
        found = true;
      }
    }
    for (std::size_t k = frac_start; k < frac_end && !found; ++k) {
      if (in_[k] != '0') {
        // Zeros after the point push the place down: 0.001 has two before its first significant
        // digit, so its place is -2.
        place = -static_cast<std::int64_t>(k - frac_start);
        found = true;
      }
    }
    // 1e400 has place 1, and 1 + 400 is above zero, so it is refused. 1e-400 gives -399 and is
    // read as zero with its sign kept.
    if (place + exponent > 0) return fail("number out of range");
    n.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return fail("invalid number");
  }
  return n;
}

// Compares from the word's first letter, which the caller has only peeked at. What follows the
// word is not checked here: in "truex" the x is refused by the next step, such as finish.
Status JsonReader::read_literal(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= in_.size()) return fail("EOF while parsing a value");
    if (in_[pos_] != expected) return fail_at_byte("invalid literal");
    ++pos_;
  }
  return {};
}

// Returns true with pos_ on the next element, or false once the closing bracket is consumed. Pass
// first as true only for the call right after the opening bracket, because later calls demand a
// comma.
Result<bool> JsonReader::array_next(bool first) {
  int c = peek();
  if (c < 0) return fail("EOF while parsing a list");
  if (first) {
    if (c == ']') {
      ++pos_;
      return false;
    }
    // A comma straight after the bracket is not caught here; the element's own reader refuses it.
    return true;
  }
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (c != ',') return fail_at_byte("expected `,` or `]`");
  ++pos_;
  c = peek();
  if (c < 0) return fail("EOF while parsing a list");
  if (c == ']') return fail_at_byte("trailing comma");
  return true;
}

// Like array_next, but true also promises that pos_ is on a quote, as read_key requires. The
// caller then reads the key, the colon and the value before asking again.
Result<bool> JsonReader::object_next(bool first) {
  int c = peek();
  if (c < 0) return fail("EOF while parsing an object");
  if (c == '}') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (c != ',') return fail_at_byte("expected `,` or `}`");
    ++pos_;
    c = peek();
    if (c < 0) return fail("EOF while parsing an object");
    if (c == '}') return fail_at_byte("trailing comma");
  }
  if (c != '"') return fail_at_byte("key must be a string");
  return true;
}

Status JsonReader::expect_colon() {
  int c = peek();
  if (c < 0) return fail("EOF while parsing an object");
  if (c != ':') return fail_at_byte("expected `:`");
  ++pos_;
  return {};
}

// Consumes one whole value and keeps nothing of it, while still applying the full grammar. A
// skipped 1e400 or a bad escape fails just as in a value that is wanted. Repeated keys in a
// skipped object are not noticed.
Status JsonReader::skip_value() {
  int c = peek();
  switch (c) {
    case -1:
      return fail("EOF while parsing a value");
    case '"': {
      std::string scratch;
      BRINDLE_TRYV(read_key(scratch));
      return {};
    }
    case 't': return read_literal("true");
    case 'f': return read_literal("false");
    case 'n': return read_literal("null");
    case '[': {
      ++pos_;
      BRINDLE_TRYV(enter());
      bool first = true;
      while (BRINDLE_TRY(array_next(first))) {
        first = false;
        BRINDLE_TRYV(skip_value());
      }
      leave();
      return {};
    }
    case '{': {
      ++pos_;
      BRINDLE_TRYV(enter());
      bool first = true;
      std::string scratch;
      while (BRINDLE_TRY(object_next(first))) {
        first = false;
        BRINDLE_TRYV(read_key(scratch));
        BRINDLE_TRYV(expect_colon());
        BRINDLE_TRYV(skip_value());
      }
      leave();
      return {};
    }
    default:
      if (c == '-' || is_digit(c)) {
        BRINDLE_TRYV(read_number());
        return {};
      }
      return fail_at_byte("expected value");
  }
}

// Gives the wording for a value of an unexpected type. Scalars are consumed whole, but for a list
// or object only the opening bracket or brace is, so an error raised next points just after it.
// Malformed input gives its own syntax error in place of a description.
Result<std::string> JsonReader::describe_found() {
  int c = peek();
  switch (c) {
    case -1:
      return fail("EOF while parsing a value");
    case '"': {
      std::string scratch;
      std::string_view s = BRINDLE_TRY(read_key(scratch));
      return describe_string(s);
    }
    case 't':
      BRINDLE_TRYV(read_literal("true"));
      return std::string("boolean `true`");
    case 'f':
      BRINDLE_TRYV(read_literal("false"));
      return std::string("boolean `false`");
    case 'n':
      BRINDLE_TRYV(read_literal("null"));
      return std::string("null");
    case '[':
      ++pos_;
      return std::string("sequence");
    case '{':
      ++pos_;
      return std::string("map");
    default:
      if (c == '-' || is_digit(c)) {
        JsonNumber n = BRINDLE_TRY(read_number());
        switch (n.kind) {
          case JsonNumber::Kind::Unsigned: return describe_unsigned(n.u);
          case JsonNumber::Kind::Negative: return describe_integer(n.i);
          case JsonNumber::Kind::Float: return describe_float(n.f);
        }
      }
      return fail_at_byte("expected value");
  }
}

// Must follow the last read: without it, text after a complete value, such as the second 1 in "1
// 1", would go unnoticed.
Status JsonReader::finish() {
  if (peek() >= 0) return fail_at_byte("trailing characters");
  return {};
}

// Accepts exactly one value with blanks around it; empty or blank text fails as an unexpected end.
Status validate_json(std::string_view text) {
  JsonReader r(text);
  BRINDLE_TRYV(r.skip_value());
  return r.finish();
}

}  // namespace brindle::app
