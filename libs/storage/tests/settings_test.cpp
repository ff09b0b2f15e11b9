/*
 * Exercises the settings table through set_setting and get_setting, then reads the same database
 * file by a second route to see what was really stored. Ordinary keys keep their text as given,
 * while the keys in kProtectedKeys are expected to be stored sealed. The fixture points
 * XDG_CONFIG_HOME at a temporary folder before the base set-up runs, so a test can overwrite the
 * protection key, or block its folder, without touching the user's own configuration.
 */
#include "brindle/storage/settings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "brindle/data_protection.hpp"
#include "db_helpers.hpp"

namespace {

using namespace brindle::storage;
using storage_test::RawDb;

const char* const kProtectedKeys[] = {"deepgram_api_key", "openai_api_key", "server_token",
                                      "tg_notify_bot_token", "norvane_token", "openai_proxy"};

// Each test gets its own protection key under a private config folder.
struct Settings : storage_test::StoreFixture {
  brindle_test::TempDir config{"brindle-config"};
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    StoreFixture::SetUp();
  }
  // Reads the column past get_setting, so a sealed value shows in its stored form. The output ends
  // with a newline, which exact comparisons must include. The key is spliced into the SQL
  // unescaped and must hold no single quote.
  std::string raw_value(const std::string& key) {
    return storage_test::shell(path, "SELECT value FROM settings WHERE key = '" + key + "';");
  }
};

TEST_F(Settings, PlainValues) {
  // A key that was never written is a success without a value, which differs from the empty text
  // stored further down.
  auto never = get_setting(db(), "recordings_dir");
  ASSERT_OK(never);
  EXPECT_FALSE(*never);
  ASSERT_OK(set_setting(db(), "lesson_mode", "1"));
  ASSERT_OK(set_setting(db(), "lesson_mode", "0"));
  EXPECT_EQ(*get_setting(db(), "lesson_mode"), "0");
  ASSERT_OK(set_setting(db(), "recordings_dir", ""));
  EXPECT_EQ(*get_setting(db(), "recordings_dir"), "");
  ASSERT_OK(set_setting(db(), "Server_Token", "not a secret key"));
  // Key names are compared with case: the row "Server_Token" is neither found as "server_token"
  // nor sealed.
  EXPECT_FALSE(*get_setting(db(), "server_token"));
  EXPECT_EQ(raw_value("Server_Token"), "not a secret key\n");
  EXPECT_EQ(RawDb(path).rows("SELECT key, value FROM settings ORDER BY key"),
            (std::vector<std::string>{"Server_Token|not a secret key", "lesson_mode|0", "recordings_dir|"}));
}

TEST_F(Settings, ProtectedKeysAreUnreadableInTheTable) {
  for (const char* key : kProtectedKeys) {
    std::string secret = std::string("sk-") + key + "-пароль-🔑";
    ASSERT_OK(set_setting(db(), key, secret));
    EXPECT_EQ(*get_setting(db(), key), secret) << key;
    std::string raw = raw_value(key);
    EXPECT_TRUE(raw.starts_with("brindle-protected:v1:")) << raw;
    EXPECT_EQ(raw.find("sk-"), std::string::npos) << raw;
    // Stored again, the same value is sealed anew (fresh nonce).
    ASSERT_OK(set_setting(db(), key, secret));
    EXPECT_NE(raw_value(key), raw);
  }
  // Clearing stores the empty text, which needs no key.
  ASSERT_OK(set_setting(db(), "server_token", ""));
  EXPECT_EQ(raw_value("server_token"), "\n");
  EXPECT_EQ(*get_setting(db(), "server_token"), "");
}

TEST_F(Settings, LegacyPlainValueUnderProtectedKeyStillReads) {
  // Written by raw SQL, these values lack the sealed prefix, and get_setting hands them back
  // unchanged.
  RawDb(path).exec("INSERT INTO settings (key, value) VALUES ('openai_api_key', 'sk-legacy'), "
                   "('openai_proxy', 'http://user:pw@proxy:3128')");
  EXPECT_EQ(*get_setting(db(), "openai_api_key"), "sk-legacy");
  EXPECT_EQ(*get_setting(db(), "openai_proxy"), "http://user:pw@proxy:3128");
}

// Another user's key (or a lost one): the value reads as unset with one log line that names the
// key and not the value; writing a new value still works.
TEST_F(Settings, ValueThatCannotBeUnprotectedReadsAsUnset) {
  ASSERT_OK(set_setting(db(), "server_token", "tok-secret-123"));
  // Replaces the key file with 32 different bytes, so the row sealed a moment ago no longer opens.
  brindle_test::write_file(*brindle::default_protection_key_path(), std::string(32, 'k'));
  testing::internal::CaptureStderr();
  auto got = get_setting(db(), "server_token");
  std::string log = testing::internal::GetCapturedStderr();
  // Asserted after the capture has ended, because a failing assertion returns at once and would
  // leave stderr captured.
  ASSERT_OK(got);
  EXPECT_FALSE(*got);
  EXPECT_TRUE(log.starts_with("brindle: setting server_token: ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(log.find("tok-secret"), std::string::npos);

  ASSERT_OK(set_setting(db(), "server_token", "tok-new"));
  EXPECT_EQ(*get_setting(db(), "server_token"), "tok-new");

  // The prefix marks the value as sealed but the rest is malformed; this too reads as unset and
  // logs something.
  RawDb(path).exec("UPDATE settings SET value = 'brindle-protected:v1:%%%' WHERE key = 'server_token'");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(*get_setting(db(), "server_token"));
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Settings, ProtectionFailureStoresNothing) {
  // The key's folder cannot be made: its parent is a file.
  brindle_test::write_file(config / "blocked", "x");
  setenv("XDG_CONFIG_HOME", (config / "blocked").c_str(), 1);
  auto status = set_setting(db(), "deepgram_api_key", "dg-secret");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().outer(), "protect setting deepgram_api_key");
  EXPECT_EQ(RawDb(path).one("SELECT count(*) FROM settings"), "0");
  // An ordinary key needs no protection key, so it can still be stored while the folder is
  // blocked.
  ASSERT_OK(set_setting(db(), "model_fast", "gpt-x"));
}

}  // namespace
