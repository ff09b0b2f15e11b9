#include "brindle/encoding.hpp"

#include <gtest/gtest.h>

#include <set>

namespace brindle {
namespace {

using namespace std::chrono;

TEST(Uuid, VersionFourAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = uuid_v4();
    EXPECT_TRUE(is_uuid_v4(u)) << u;
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FALSE(is_uuid_v4(""));
  EXPECT_FALSE(is_uuid_v4("123e4567-e89b-12d3-a456-426614174000"));  // version 1
}

TEST(Base64, RoundTripAndRejectsJunk) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.plain), c.encoded);
    auto back = base64_decode(c.encoded);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), c.plain);
  }
  EXPECT_FALSE(base64_decode("Zm9v!"));
  EXPECT_FALSE(base64_decode("Zg="));
}

TEST(Rfc3339, FractionOnlyWhenNotWhole) {
  auto base = sys_days{year{2025} / 3 / 7} + hours{9} + minutes{41} + seconds{5};
  struct Case {
    nanoseconds extra;
    const char* text;
  } cases[] = {
      {nanoseconds{0}, "2025-03-07T09:41:05Z"},
      {nanoseconds{523456700}, "2025-03-07T09:41:05.5234567Z"},
      {nanoseconds{500000000}, "2025-03-07T09:41:05.5Z"},
      {nanoseconds{1}, "2025-03-07T09:41:05.000000001Z"},
  };
  for (const auto& c : cases) {
    auto tp = time_point_cast<system_clock::duration>(base + c.extra);
    EXPECT_EQ(rfc3339_utc(tp).value(), c.text);
    EXPECT_EQ(parse_rfc3339(c.text).value(), tp);
  }
}

TEST(Rfc3339, ParsesOffsetsAndRejectsJunk) {
  auto utc = parse_rfc3339("2025-03-07T09:41:05Z").value();
  EXPECT_EQ(parse_rfc3339("2025-03-07T12:41:05+03:00").value(), utc);
  EXPECT_EQ(parse_rfc3339("2025-03-07T08:41:05-01:00").value(), utc);
  for (const char* bad : {"", "2025-03-07", "2025-13-07T09:41:05Z", "2025-03-07T09:41:05", "2025-03-07T09:41:05.Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(Utf8Lossy, KeepsValidPartsReplacesBroken) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"Экран", "Экран"},
      {"a\xffz", "a\xEF\xBF\xBDz"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                    // truncated three-byte sequence: one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate half is not UTF-8
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out);
  EXPECT_EQ(path_to_text_lossy(std::filesystem::path("/tmp/a\xff.ogg")), "/tmp/a\xEF\xBF\xBD.ogg");
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
  EXPECT_EQ(utf8_prefix("Привет", 3), "При");
  EXPECT_EQ(utf8_prefix("a😀b", 2), "a😀");
  EXPECT_EQ(utf8_prefix("abc", 3), "abc");
  EXPECT_EQ(utf8_prefix("abc", 0), "");
  EXPECT_EQ(utf8_prefix("", 5), "");
}

}  // namespace
}  // namespace brindle
