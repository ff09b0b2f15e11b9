/*
 * Checks how the bot token, the contact list and the auto-send switch travel through the settings
 * table: saved through save_tg_notify_settings, read back through load_tg_notify_settings, and
 * compared with the raw rows in between. Other tests plant odd values straight into the table, or
 * make one write fail, to fix what a load then returns.
 */
#include "brindle/app/tg_notify_settings.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "brindle/storage/settings.hpp"
#include "orchestration_fixture.hpp"
#include "brindle_test/stderr_capture.hpp"

namespace brindle::app {
namespace {

using orchestration_test::StoreTest;

class TgNotifySettingsTest : public StoreTest {};

TEST_F(TgNotifySettingsTest, NewDatabaseReadsAsNothingSetAndSendingOn) {
  auto s = load_tg_notify_settings(db());
  ASSERT_OK(s);
  EXPECT_EQ(*s, (TgNotifySettings{"", {}, true}));
}

TEST_F(TgNotifySettingsTest, SaveNormalisesAndStoresTheCompactList) {
  // Three contacts go in and two come out. The first has only a chat id, so it gets a fresh id and
  // takes "42" as its name as well; the second has a blank chat id and is dropped; the third is
  // merely trimmed. The token's trailing U+3000 shows that trimming covers Unicode spaces too.
  TgNotifySettings in{"  123:bot-token \u3000",
                      {{"", "", " 42 "}, {"keep", "Ann", "  "}, {" id-1 ", " Маша ", "\t@masha\n"}},
                      false};
  ASSERT_OK(save_tg_notify_settings(db(), in));

  auto out = load_tg_notify_settings(db());
  ASSERT_OK(out);
  EXPECT_EQ(out->bot_token, "123:bot-token");
  EXPECT_FALSE(out->auto_send_self);
  ASSERT_EQ(out->contacts.size(), 2u);
  const std::string id = out->contacts[0].id;
  // The generated id must have the form of a random (version 4) UUID: a 4 opens the third group
  // and one of 8, 9, a or b the fourth.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << id;
  EXPECT_EQ(out->contacts[0], (TgContact{id, "42", "42"}));
  EXPECT_EQ(out->contacts[1], (TgContact{"id-1", "Маша", "@masha"}));

  EXPECT_EQ(raw_setting("tg_notify_contacts"),
            "[{\"id\":\"" + id + "\",\"name\":\"42\",\"chat_id\":\"42\"},"
            "{\"id\":\"id-1\",\"name\":\"Маша\",\"chat_id\":\"@masha\"}]");
  EXPECT_TRUE(raw_setting("tg_notify_bot_token").starts_with("brindle-protected:v1:"));
  EXPECT_EQ(raw_setting("tg_auto_send_self"), "0");

  // A second save keeps the ids it is given; an empty token and list are stored as such.
  ASSERT_OK(save_tg_notify_settings(db(), {"", {}, true}));
  EXPECT_EQ(raw_setting("tg_notify_bot_token"), "");
  EXPECT_EQ(raw_setting("tg_notify_contacts"), "[]");
  EXPECT_EQ(raw_setting("tg_auto_send_self"), "1");
  EXPECT_EQ(*load_tg_notify_settings(db()), (TgNotifySettings{"", {}, true}));
}

TEST_F(TgNotifySettingsTest, StoredContactsThatAreNoListReadAsNone) {
  // Broken JSON, an empty string, a contact without chat_id and a bare number: each gives an empty
  // list, with nothing written to stderr.
  for (const char* stored : {"{", "", "[{\"id\":\"a\",\"name\":\"b\"}]", "42"}) {
    ASSERT_OK(storage::set_setting(db(), "tg_notify_contacts", stored));
    brindle_test::StderrCapture err;
    auto s = load_tg_notify_settings(db());
    EXPECT_EQ(err.take(), "") << stored;
    ASSERT_OK(s);
    EXPECT_TRUE(s->contacts.empty()) << stored;
  }
  // A value the store cannot read at all is a failure, not an empty list.
  exec("UPDATE settings SET value = X'5b5d' WHERE key = 'tg_notify_contacts'");
  // X'5b5d' is a blob holding the bytes of "[]". The text would be a valid empty list, so it is
  // the column's type that makes the read fail.
  auto failed = load_tg_notify_settings(db());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().format_chain(),
            storage::get_setting(db(), "tg_notify_contacts").error().format_chain());
}

TEST_F(TgNotifySettingsTest, AutoSendRule) {
  struct Case {
    const char* stored;
    bool on;
  };
  // Only a trimmed, case-insensitive "0", "no", "false" or "off" switches sending off. Anything
  // else counts as on, including "0 0", whose inner space survives trimming.
  const Case cases[] = {
      {"1", true},      {"", true},        {"   ", true},   {"2", true},     {"on", true},
      {"yes", true},    {"disabled", true}, {"0", false},   {" 0 ", false},  {"\u00a00\u3000", false},
      {"no", false},    {"NO", false},     {"False", false}, {" off ", false}, {"OFF", false},
      {"0 0", true},    {"nope", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(auto_send_self_enabled(c.stored), c.on) << '"' << c.stored << '"';
    ASSERT_OK(storage::set_setting(db(), "tg_auto_send_self", c.stored));
    EXPECT_EQ(load_tg_notify_settings(db())->auto_send_self, c.on) << '"' << c.stored << '"';
  }
}

TEST_F(TgNotifySettingsTest, FailedWriteKeepsTheEarlierKeys) {
  ASSERT_OK(save_tg_notify_settings(db(), {"old", {{"a", "b", "c"}}, true}));
  // The trigger fires on updates only, so the save above must already have created the contacts
  // row.
  exec("CREATE TRIGGER no_contacts BEFORE UPDATE ON settings WHEN NEW.key = 'tg_notify_contacts' "
       "BEGIN SELECT RAISE(ABORT, 'contacts are read-only'); END;");
  auto saved = save_tg_notify_settings(db(), {"new", {}, false});
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().format_chain().find("contacts are read-only"), std::string::npos);
  // The keys are written one after another without a rollback: the token is already "new", the
  // contacts keep their old row, and the switch, which comes after them, is still true.
  EXPECT_EQ(*load_tg_notify_settings(db()), (TgNotifySettings{"new", {{"a", "b", "c"}}, true}));
}

}  // namespace
}  // namespace brindle::app
