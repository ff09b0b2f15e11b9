#include "brindle/app/json_writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "brindle/encoding.hpp"
#include "brindle/text.hpp"

namespace brindle::app {
namespace {

// Bytes that cannot be copied as they stand: the quote, the backslash, controls, and non-ASCII
// bytes (checked as UTF-8 on the slow path).
constexpr bool needs_care(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The bytes of a word (in memory order) that need care, as their high bits: a word-at-a-time test
// of the common ASCII case. Borrows only run upwards from a marked byte, so the lowest mark is
// exact: it is the first byte that needs care.
inline std::uint64_t care_mask(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto has_zero = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return ((w | ((w - 0x2020202020202020ull) & ~w)) & highs) |  // >= 0x80 or < 0x20
         has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'));
}

// Escapes valid UTF-8 (or the prefix of it that is valid); returns where it stopped.
std::size_t append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* data = s.data();
  std::size_t i = 0, run = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t care = care_mask(w);
        if (care == 0) {
          i += 8;
          continue;
        }
        i += static_cast<std::size_t>(std::countr_zero(care)) / 8;
      } else if (care_mask(w) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (!needs_care(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      // Runs of two-byte sequences (Cyrillic among them) are checked here, the rest by the full
      // decoder.
      const auto two_byte_at = [&](std::size_t k) {
        const auto lead = static_cast<unsigned char>(data[k]);
        return lead >= 0xC2 && lead <= 0xDF && s.size() - k >= 2 && (static_cast<unsigned char>(data[k + 1]) & 0xC0) == 0x80;
      };
      if (two_byte_at(i)) {
        do i += 2;
        while (i < s.size() && two_byte_at(i));
        continue;
      }
      std::size_t len = decode_utf8_at(s, i).length;
      if (len == 0) {
        out.append(data + run, i - run);
        return i;
      }
      i += len;
      continue;
    }
    out.append(data + run, i - run);
    out.push_back('\\');
    switch (c) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '\b': out.push_back('b'); break;
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\f': out.push_back('f'); break;
      case '\r': out.push_back('r'); break;
      default:
        out += "u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  out.append(data + run, i - run);
  return i;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  // Most texts need no escape: one growth for the whole text keeps large ones to a single copy.
  if (out.capacity() - out.size() < text.size() + 2) out.reserve(std::max(out.size() * 2, out.size() + text.size() + 2));
  out.push_back('"');
  std::size_t done = append_escaped(out, text);
  if (done < text.size()) append_escaped(out, utf8_lossy(text.substr(done)));
  out.push_back('"');
}

void append_json_f32(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string_view t(buf, static_cast<std::size_t>(end - buf));
  out += t;
  if (t.find_first_of(".e") == std::string_view::npos) out += ".0";
}

std::string format_f64(double value) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string t(buf, static_cast<std::size_t>(end - buf));
  if (std::isfinite(value) && t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (first_.back()) {
      first_.back() = false;
    } else {
      out_.push_back(',');
    }
  }
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  first_.push_back(true);
}

void JsonWriter::end_object() {
  out_.push_back('}');
  first_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}

void JsonWriter::end_array() {
  out_.push_back(']');
  first_.pop_back();
}

void JsonWriter::key(std::string_view key) {
  before_value();
  append_json_string(out_, key);
  out_.push_back(':');
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::integer(std::int64_t value) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
}

void JsonWriter::f32(float value) {
  before_value();
  append_json_f32(out_, value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::raw_value(std::string_view json) {
  before_value();
  out_ += json;
}

}  // namespace brindle::app
