/*
 * Tests loading and saving the nine AI settings as rows of the settings table, and the sign-in
 * check on the server token. Triggers and raw row values show the write order, the stored form of
 * secrets and what a write that fails midway leaves behind. Replacing the protection key makes
 * stored secrets unreadable, which must give empty fields and a log line, not a failed load.
 */
#include "brindle/app/ai_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brindle/storage/settings.hpp"
#include "orchestration_fixture.hpp"
#include "brindle_test/stderr_capture.hpp"

namespace brindle::app {
namespace {

using orchestration_test::StoreTest;

// The order in which a save writes the rows, which is also the field order of the values in
// sample().
const std::vector<std::string> kKeys = {"deepgram_api_key", "openai_api_key", "openai_base_url",
                                        "openai_proxy",     "model_fast",     "model_strong",
                                        "ai_mode",          "server_url",     "server_token"};

// All nine values differ, so two fields swapped between save and load would show in a comparison.
AiSettings sample() {
  return {"dg-key", "sk-key", "http://llm.local/v1", "http://u:pw@proxy.local:3128", "fast-m",
          "strong-m", "own", "https://srv.local", "tok-123"};
}

// Each write of a settings row, in order, recorded by triggers.
void record_writes(StoreTest& t) {
  // Both triggers are needed because a save may insert a missing row or update an existing one;
  // `n` keeps the order.
  t.exec("CREATE TABLE write_log (n INTEGER PRIMARY KEY, key TEXT);"
         "CREATE TRIGGER log_ins AFTER INSERT ON settings BEGIN INSERT INTO write_log (key) VALUES (NEW.key); END;"
         "CREATE TRIGGER log_upd AFTER UPDATE ON settings BEGIN INSERT INTO write_log (key) VALUES (NEW.key); END;");
}

class AiSettingsTest : public StoreTest {};

TEST_F(AiSettingsTest, NewDatabaseGivesTheDefaults) {
  auto s = load_ai_settings(db());
  ASSERT_OK(s);
  // Only the two provider keys, the proxy and the token start empty; the mode starts as "account".
  EXPECT_EQ(*s, (AiSettings{"", "", "https://api.openai.com/v1", "", "gpt-5.4-mini", "gpt-5.5", "account",
                            std::string(kDefaultServerUrl), ""}));
  // The account server's default is an HTTPS host alone.
  EXPECT_TRUE(kDefaultServerUrl.starts_with("https://"));
  EXPECT_EQ(kDefaultServerUrl.substr(8).find('/'), std::string_view::npos);
}

TEST_F(AiSettingsTest, StoredValuesReadAsTheyAreEvenEmpty) {
  // An empty stored value counts as set: defaults replace missing rows only, as model_strong shows
  // below. Surrounding blanks are kept as well.
  exec("INSERT INTO settings (key, value) VALUES ('model_fast', ''), ('ai_mode', ''), "
       "('openai_base_url', ' http://x/ '), ('openai_api_key', ' legacy plain ')");
  auto s = load_ai_settings(db());
  ASSERT_OK(s);
  EXPECT_EQ(s->model_fast, "");
  EXPECT_EQ(s->mode, "");
  EXPECT_EQ(s->openai_base_url, " http://x/ ");
  EXPECT_EQ(s->openai_key, " legacy plain ");
  EXPECT_EQ(s->model_strong, "gpt-5.5");
}

TEST_F(AiSettingsTest, SaveWritesTheNineKeysInOrderAndReadsBack) {
  record_writes(*this);
  ASSERT_OK(save_ai_settings(db(), sample()));
  // Equality with the full list also rules out a key written twice or left out.
  EXPECT_EQ(rows("SELECT key FROM write_log ORDER BY n"), kKeys);
  EXPECT_EQ(*load_ai_settings(db()), sample());

  // The secrets and a non-empty proxy are stored in the protected form; the rest as given.
  for (const char* key : {"deepgram_api_key", "openai_api_key", "openai_proxy", "server_token"}) {
    EXPECT_TRUE(raw_setting(key).starts_with("brindle-protected:v1:")) << key;
  }
  EXPECT_EQ(raw_setting("model_fast"), "fast-m");
  EXPECT_EQ(raw_setting("ai_mode"), "own");

  // Cleared values (and a model left empty) are stored as the empty text, plain.
  AiSettings cleared = sample();
  // The rows still hold the values of the first save, so an emptied field has to overwrite its
  // row, not be skipped.
  cleared.deepgram_key.clear();
  cleared.openai_proxy.clear();
  cleared.server_token.clear();
  cleared.model_fast.clear();
  ASSERT_OK(save_ai_settings(db(), cleared));
  for (const char* key : {"deepgram_api_key", "openai_proxy", "server_token", "model_fast"}) {
    EXPECT_EQ(raw_setting(key), "") << key;
  }
  EXPECT_EQ(*load_ai_settings(db()), cleared);
}

TEST_F(AiSettingsTest, LegacyPlainSecretIsSealedAtTheNextSave) {
  // Inserted directly, so the row lacks the protection prefix. Loading takes such a value as it
  // is, and saving changes its stored form but not what a load returns.
  exec("INSERT INTO settings (key, value) VALUES ('openai_api_key', 'sk-legacy')");
  auto before = load_ai_settings(db());
  ASSERT_OK(before);
  EXPECT_EQ(before->openai_key, "sk-legacy");
  ASSERT_OK(save_ai_settings(db(), *before));
  EXPECT_TRUE(raw_setting("openai_api_key").starts_with("brindle-protected:v1:"));
  EXPECT_EQ(load_ai_settings(db())->openai_key, "sk-legacy");
}

TEST_F(AiSettingsTest, FailedWriteOfTheFifthKeyKeepsTheFirstFourNew) {
  // The digits follow the field order, o5 being model_fast, so each old value that survives can be
  // recognised.
  AiSettings old{"o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8", "o9"};
  ASSERT_OK(save_ai_settings(db(), old));
  // This trigger fires on updates alone, which is why the save above must have created the rows
  // first.
  exec("CREATE TRIGGER no_fast BEFORE UPDATE ON settings WHEN NEW.key = 'model_fast' "
       "BEGIN SELECT RAISE(ABORT, 'model_fast is read-only'); END;");
  auto saved = save_ai_settings(db(), sample());
  ASSERT_FALSE(saved);
  // Making the failing write directly yields the expected text and shows that the save adds no
  // context of its own.
  EXPECT_EQ(saved.error().format_chain(), storage::set_setting(db(), "model_fast", "x").error().format_chain());
  EXPECT_NE(saved.error().format_chain().find("model_fast is read-only"), std::string::npos);
  AiSettings expected = sample();
  // The nine writes are not undone together: the first four keep their new values, while the
  // failed fifth and the four after it stay old.
  expected.model_fast = "o5";
  expected.model_strong = "o6";
  expected.mode = "o7";
  expected.server_url = "o8";
  expected.server_token = "o9";
  EXPECT_EQ(*load_ai_settings(db()), expected);
}

TEST_F(AiSettingsTest, ReadFailureStopsAtThatKey) {
  ASSERT_OK(save_ai_settings(db(), sample()));
  // A token sealed under a key file that then goes away would log when read.
  replace_protection_key();
  // A blob in place of text makes the read of the fifth key fail.
  exec("UPDATE settings SET value = X'00ff' WHERE key = 'model_fast'");
  brindle_test::StderrCapture err;
  auto s = load_ai_settings(db());
  const std::string log = err.take();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().format_chain(), storage::get_setting(db(), "model_fast").error().format_chain());
  // The four keys before it were read (their seals fail and say so); none after it.
  EXPECT_EQ(log.find("server_token"), std::string::npos) << log;
  // This line proves that logging was captured, so the missing server_token line means that the
  // key was not read.
  EXPECT_NE(log.find("setting deepgram_api_key: stored value cannot be unprotected"), std::string::npos) << log;
}

TEST_F(AiSettingsTest, SecretThatCannotBeUnprotectedReadsAsEmptyUntilSavedAgain) {
  ASSERT_OK(save_ai_settings(db(), sample()));
  replace_protection_key();
  brindle_test::StderrCapture err;
  auto s = load_ai_settings(db());
  auto gate = require_login(db());
  const std::string log = err.take();
  ASSERT_OK(s);
  EXPECT_EQ(s->server_token, "");
  EXPECT_EQ(s->deepgram_key, "");
  EXPECT_EQ(s->model_fast, "fast-m");
  // An unreadable token counts as not being signed in: the gate gives its usual refusal, not a
  // storage error.
  ASSERT_FALSE(gate);
  EXPECT_EQ(gate.error().format_chain(), "нужна регистрация — войдите через Telegram");
  EXPECT_NE(log.find("brindle: setting server_token: stored value cannot be unprotected ("), std::string::npos);
  // The log names the setting but must not show the secret's value.
  EXPECT_EQ(log.find("tok-123"), std::string::npos);

  // A new save seals the values under the present key, after which both the load and the gate work
  // again.
  ASSERT_OK(save_ai_settings(db(), sample()));
  EXPECT_EQ(*load_ai_settings(db()), sample());
  EXPECT_TRUE(require_login(db()));
}

TEST_F(AiSettingsTest, SignInGate) {
  struct Case {
    const char* name;
    // No value means no row at all, which is a different case from a row with empty text.
    std::optional<std::string> token;
    bool passes;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"empty", "", false},
      {"blanks", "   ", false},
      {"no-break space", "\u00a0", false},
      {"ideographic space", "\u3000", false},
      {"tabs and line ends", "\t\r\n", false},
      {"x", "x", true},
      {"x with blanks", " x ", true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table, so "absent" cannot see a token left by another case.
    exec("DELETE FROM settings");
    if (c.token) ASSERT_OK(storage::set_setting(db(), "server_token", *c.token));
    auto gate = require_login(db());
    EXPECT_EQ(gate.has_value(), c.passes) << c.name;
    if (!gate) {
      EXPECT_EQ(gate.error().format_chain(), "нужна регистрация — войдите через Telegram") << c.name;
    }
  }
  // The last case left a token row for this update to change. A failed read must come back as the
  // storage error, not as a request to sign in.
  exec("UPDATE settings SET value = X'01' WHERE key = 'server_token'");
  auto broken = require_login(db());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().format_chain(), storage::get_setting(db(), "server_token").error().format_chain());
}

}  // namespace
}  // namespace brindle::app
