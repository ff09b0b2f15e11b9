/*
 * Checks that UUID text in upper case or without hyphens comes back in one canonical form, and
 * that near misses are refused.
 */
#include "brindle/uuid.hpp"

#include <gtest/gtest.h>

#include "brindle/encoding.hpp"

namespace brindle {
namespace {

TEST(UuidText, ParsesEitherFormAndWritesLowerCaseHyphenated) {
  const std::string canonical = "0f8fad5b-d9cb-469f-a165-70867728950e";
  for (std::string_view in : {"0f8fad5b-d9cb-469f-a165-70867728950e",
                              "0F8FAD5B-D9CB-469F-A165-70867728950E",
                              "0f8fad5bd9cb469fa16570867728950e"}) {
    auto u = Uuid::parse(in);
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(u->to_string(), canonical);
  }
  auto fresh = uuid_v4();
  // A generated UUID must already be canonical, so a round trip leaves it unchanged.
  EXPECT_EQ(Uuid::parse(fresh)->to_string(), fresh);
  // In order: empty, one digit short, a non-hex digit, a misplaced hyphen at full length, and
  // braces.
  for (std::string_view bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950g",
                               "0f8fad5bd-9cb-469f-a165-70867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace brindle
