#include "brindle/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace brindle {
namespace {

// UTF-8 of one code point.
std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(Trim, EveryWhiteSpaceCharacterAtBothEndsAndNothingElse) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                            0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) {
    std::string w = utf8(c);
    EXPECT_EQ(trim(w + w + "a " + w + "b" + w), "a " + w + "b") << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim_start(w + "x" + w), "x" + w) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim_end(w + "x" + w), w + "x") << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_TRUE(is_unicode_white_space(c));
  }
  // Zero-width space, byte-order mark, their neighbours and a character ending in a space's
  // last byte are not white space.
  const char32_t kept[] = {0x200B, 0xFEFF, 0x1FFF, 0x2030, 0x84, 0xA1, 0x08, 0x0E, 0x1F, 0x3001, 0xE0};
  for (char32_t c : kept) {
    std::string k = utf8(c);
    EXPECT_EQ(trim(" " + k + " "), k) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_FALSE(is_unicode_white_space(c));
  }
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \t\r\n" + utf8(0x3000)), "");
  EXPECT_EQ(trim("  Привет мир  "), "Привет мир");
  // Broken bytes are not white space: a lone continuation byte 0xA0 (the tail of U+00A0) stays.
  EXPECT_EQ(trim(" \xA0 "), "\xA0");
  EXPECT_EQ(trim(" \xC2 "), "\xC2");
  EXPECT_EQ(trim("x\xC2\xA0\xA0 "), "x\xC2\xA0\xA0");
  EXPECT_EQ(trim("\xE2\x80 x"), "\xE2\x80 x");
}

TEST(AsciiLower, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("MiNe-ABC_xyz@Z"), "mine-abc_xyz@z");
  EXPECT_EQ(ascii_lower("ПРИВЕТ Ä"), "ПРИВЕТ Ä");
  EXPECT_EQ(ascii_lower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

TEST(Utf8, ValidityAndDecoding) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"Привет, é, 😀, \xEF\xBF\xBF", true},
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xC0\xAF", false},          // overlong "/"
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // a surrogate
      {"\x80", false},              // lone continuation byte
      {"\xE2\x82", false},          // cut short at the end
      {"\xE2\x82x", false},         // cut short in the middle
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;

  auto ch = decode_utf8_at("a😀", 1);
  EXPECT_EQ(ch.value, U'\U0001F600');
  EXPECT_EQ(ch.length, 4u);
  EXPECT_EQ(decode_utf8_at("ab", 2).length, 0u);
}

}  // namespace
}  // namespace brindle
