#include "brindle/app/media_url.hpp"

#include <gtest/gtest.h>

namespace brindle::app {
namespace {

TEST(MediaUrl, EncodesAllButTheUnreservedBytesAndSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/rec/a_mic.ogg", "/home/u/rec/a_mic.ogg"},
      {"/a b/c~d-e.f_g", "/a%20b/c~d-e.f_g"},
      {"/Запись.m4a", "/%D0%97%D0%B0%D0%BF%D0%B8%D1%81%D1%8C.m4a"},
      {"/50%?#&+=:;,'\"\\", "/50%25%3F%23%26%2B%3D%3A%3B%2C%27%22%5C"},
      {std::string("/\x01\x7f\xff", 4), "/%01%7F%FF"},
  };
  for (const auto& [path, encoded] : cases) {
    EXPECT_EQ(percent_encode_path(path), encoded) << path;
    EXPECT_EQ(percent_decode_path(encoded), path) << encoded;
  }
  EXPECT_EQ(media_url("http://127.0.0.1:5/t/", "/r/a b.ogg"), "http://127.0.0.1:5/t/r/a%20b.ogg");
}

TEST(MediaUrl, DecodingIsLiteralAndStrict) {
  // Lower-case escapes and dot segments decode as they stand; nothing is normalised.
  EXPECT_EQ(percent_decode_path("/r/%2e%2E/a+b"), "/r/../a+b");
  EXPECT_EQ(percent_decode_path("//r/./a"), "//r/./a");
  for (const char* bad : {"%", "/a%", "/a%2", "/a%zz", "/a%2g", "/a%00b", "/%u0041"}) {
    EXPECT_EQ(percent_decode_path(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace brindle::app
