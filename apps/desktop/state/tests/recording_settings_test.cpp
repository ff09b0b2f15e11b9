/*
 * Checks how the microphone, lesson-mode and default-capture settings are read from and written to
 * the settings table. The fixture opens one store on a temporary database, and the loaders and
 * savers go through it. A second connection runs raw SQL beside it to clear rows, plant values of
 * the wrong type or install triggers that make a chosen write fail.
 */
#include "brindle/app/recording_settings.hpp"

#include "brindle/storage/settings.hpp"
#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using state_test::exec_sql;

struct RecordingSettings : ::testing::Test {
  brindle_test::TempDir dir{"brindle-rec-settings"};
  std::filesystem::path db = dir / "brindle.db";
  std::shared_ptr<storage::Storage> store = storage::Storage::open(db).value();

  // Clears the table first, so a case sees its own rows and none from the case before. A failing
  // ASSERT_TRUE leaves this helper only, not the test that called it.
  void stored(const std::vector<std::pair<std::string, std::string>>& values) {
    exec_sql(db, "DELETE FROM settings");
    for (const auto& [k, v] : values) ASSERT_TRUE(storage::set_setting(*store, k, v));
  }
  std::optional<std::string> raw(const std::string& key) { return storage::get_setting(*store, key).value(); }
};

TEST_F(RecordingSettings, ReadersAsStored) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Values values;
    std::optional<std::string> mic;
    bool lesson;
    std::optional<CaptureRequest> capture;
  };
  // Of these texts only the exact "1" turns lesson mode on; "true", "01" and "1 " read as off. An
  // empty microphone id means none, yet a single blank is kept as an id. A source without a kind
  // gives no capture, while a stored empty kind does give one.
  const Case cases[] = {
      {"nothing stored", {}, std::nullopt, false, std::nullopt},
      {"a blank id and lesson on", {{"mic_device_id", " "}, {"lesson_mode", "1"}}, " ", true, std::nullopt},
      {"an empty id", {{"mic_device_id", ""}, {"lesson_mode", "true"}}, std::nullopt, false, std::nullopt},
      {"01", {{"lesson_mode", "01"}}, std::nullopt, false, std::nullopt},
      {"1 and a blank", {{"lesson_mode", "1 "}}, std::nullopt, false, std::nullopt},
      {"only a source", {{"default_capture_source", "0x42"}}, std::nullopt, false, std::nullopt},
      {"an empty kind", {{"default_capture_kind", ""}}, std::nullopt, false, CaptureRequest{"", std::nullopt, std::nullopt}},
      {"kind and source, unchecked",
       {{"default_capture_kind", " Window"}, {"default_capture_source", "0x42"}},
       std::nullopt,
       false,
       CaptureRequest{" Window", "0x42", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stored(c.values);
    EXPECT_EQ(load_mic_device(*store).value(), c.mic);
    EXPECT_EQ(load_lesson_mode(*store).value(), c.lesson);
    EXPECT_EQ(load_default_capture(*store).value(), c.capture);
  }
}

TEST_F(RecordingSettings, WritersStoreUnchangedAndNoneAsEmpty) {
  ASSERT_TRUE(save_mic_device(*store, std::string("alsa_input.usb ")));
  EXPECT_EQ(raw("mic_device_id"), "alsa_input.usb ");
  // None overwrites the old id with an empty text instead of deleting the row, and the loader
  // turns that text back into none.
  ASSERT_TRUE(save_mic_device(*store, std::nullopt));
  EXPECT_EQ(raw("mic_device_id"), "");
  EXPECT_EQ(load_mic_device(*store).value(), std::nullopt);

  ASSERT_TRUE(save_default_capture(*store, "screen", std::nullopt));
  EXPECT_EQ(raw("default_capture_kind"), "screen");
  EXPECT_EQ(raw("default_capture_source"), "");
  EXPECT_EQ(load_default_capture(*store).value(), (CaptureRequest{"screen", std::nullopt, std::nullopt}));
}

TEST_F(RecordingSettings, FailuresAreTheStoresErrors) {
  ASSERT_TRUE(save_default_capture(*store, "window", std::string("0x1")));
  // The second write fails: the new kind stays with the old source.
  exec_sql(db,
           "CREATE TRIGGER no_source BEFORE UPDATE ON settings WHEN NEW.key = 'default_capture_source' "
           "BEGIN SELECT RAISE(ABORT, 'source refused'); END;"
           "CREATE TRIGGER no_source_insert BEFORE INSERT ON settings WHEN NEW.key = 'default_capture_source' "
           "BEGIN SELECT RAISE(ABORT, 'source refused'); END;");
  // With triggers on both INSERT and UPDATE, the source is refused whichever way the store
  // replaces the row.
  auto saved = save_default_capture(*store, "screen", std::string("1"));
  ASSERT_FALSE(saved);
  // rfind from position 0 tests for a prefix: the trigger's text must lead the chain, whatever
  // follows it.
  EXPECT_EQ(saved.error().format_chain().rfind("source refused", 0), 0u) << saved.error().format_chain();
  EXPECT_EQ(load_default_capture(*store).value(), (CaptureRequest{"screen", "0x1", std::nullopt}));

  // A failed first write stores nothing.
  exec_sql(db,
           "CREATE TRIGGER no_kind BEFORE INSERT ON settings WHEN NEW.key = 'default_capture_kind' "
           "BEGIN SELECT RAISE(ABORT, 'kind refused'); END;");
  // The source triggers are still installed, so "kind refused" also shows that the kind is written
  // first.
  auto kind = save_default_capture(*store, "window", std::nullopt);
  EXPECT_EQ(kind.error().format_chain().rfind("kind refused", 0), 0u);
  EXPECT_EQ(raw("default_capture_kind"), "screen");

  // An unreadable value is an error, not a default.
  exec_sql(db, "DROP TRIGGER no_kind; INSERT OR REPLACE INTO settings VALUES ('lesson_mode', x'31'), ('mic_device_id', x'00')");
  // x'31' is a blob holding the same byte as the text "1", so it is the type of the value that
  // makes the read fail, not its content.
  EXPECT_FALSE(load_lesson_mode(*store));
  EXPECT_FALSE(load_mic_device(*store));
}

}  // namespace
}  // namespace brindle::app
