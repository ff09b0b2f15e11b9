#pragma once
// Small text helpers over UTF-8: trimming by Unicode white space, ASCII lower case, validity.
#include <cstddef>
#include <string>
#include <string_view>

namespace brindle {

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 (not U+200B, not U+FEFF).
bool is_unicode_white_space(char32_t c);

// The text without Unicode white space at its ends. Bytes that are not valid UTF-8 are never
// white space, so they stay.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// A-Z become a-z; every other byte is kept.
std::string ascii_lower(std::string_view text);

// The value of one hexadecimal digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// The code point of the valid UTF-8 sequence at `pos` and its length in bytes (1 to 4); length 0
// when the bytes there are not one (overlong forms, surrogates and values above U+10FFFF are not).
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 0;
};
Utf8Char decode_utf8_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

}  // namespace brindle
