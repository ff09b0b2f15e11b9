#include "brindle/data_protection.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "brindle_test/temp_dir.hpp"

namespace brindle {
namespace {

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DataProtection, KeyFileMadeOnFirstUsePrivateAndReused) {
  brindle_test::TempDir config;
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  auto key_path = default_protection_key_path();
  EXPECT_EQ(key_path, config.path() / "ru.brindle.desktop" / "data-protection.key");
  EXPECT_FALSE(std::filesystem::exists(key_path));

  const std::string secret = "sk-test-1234";
  auto sealed = protect_data(bytes(secret));
  ASSERT_TRUE(sealed) << sealed.error().format_chain();
  ASSERT_TRUE(std::filesystem::exists(key_path));
  struct stat st {};
  ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find(secret), std::string::npos);

  auto plain = unprotect_data(*sealed);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), secret);

  // Sealed bytes from another user's key do not open, and damage is detected.
  auto tampered = *sealed;
  tampered.back() ^= 1;
  EXPECT_FALSE(unprotect_data(tampered));
  EXPECT_FALSE(unprotect_data(std::span<const std::uint8_t>(sealed->data(), 5)));
  std::filesystem::remove(key_path);
  EXPECT_FALSE(unprotect_data(*sealed));
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace brindle
