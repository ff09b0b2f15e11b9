/*
 * Decodes, checks and encodes UTF-8, trims Unicode white space from text, and offers small ASCII
 * and hex helpers. The validity check and both trims rest on one decoder, which reports a
 * malformed or cut-off sequence as length 0: the check then fails, while a trim simply stops there
 * and keeps the bytes. Trimmed results are views into the caller's bytes, so those must outlive
 * them.
 */
#include "brindle/text.hpp"

namespace brindle {

bool is_unicode_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The lead byte sets how many continuation bytes follow, and each of these adds six bits. For E2
// 82 AC the value goes from 0x2 to 0x82 to 0x20AC, with length 3.
Utf8Char decode_utf8_at(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {};
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(pos);
  if (c < 0x80) return {c, 1};
  std::size_t need;
  char32_t value;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    value = c & 0x0F;
    // The narrowed range applies to the second byte only. E0 80 to E0 9F would spell values below
    // 0x800, which must use the two-byte form.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {};
  }
  if (s.size() - pos <= need) return {};
  for (std::size_t k = 1; k <= need; ++k) {
    unsigned char b = byte(pos + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {};
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need + 1};
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    auto ch = decode_utf8_at(s, i);
    if (ch.length == 0) return false;
    i += ch.length;
  }
  return true;
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto ch = decode_utf8_at(s, i);
    if (ch.length == 0 || !is_unicode_white_space(ch.value)) break;
    i += ch.length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // The last character starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    auto ch = decode_utf8_at(s, start);
    // The decoded character must reach exactly to the end. For a space followed by a stray 0x80,
    // start backs up to the space, but its length is 1 and not 2, so nothing is trimmed.
    if (ch.length != end - start || !is_unicode_white_space(ch.value)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Bytes outside A to Z are kept, so multi-byte UTF-8 characters pass through unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace brindle
