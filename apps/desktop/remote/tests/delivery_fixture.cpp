/*
 * Fills a test's database and folder with what a Telegram delivery needs: recording rows, media
 * files and sign-in settings. Rows go through the storage library's own calls, while the session
 * and bot tokens are stored as secret settings rather than plain ones. A test sets these up first,
 * runs the delivery, then reads the resulting mark back with SQL.
 */
#include "delivery_fixture.hpp"

#include <fstream>

#include "brindle/app/ai_settings.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"

namespace remote_test {

// The row is inserted first, then the optional columns that are set are applied as separate
// updates. A failed insert records a test failure and returns 0, so no update runs without a row.
std::int64_t DeliveryTest::recording(const Row& row) {
  brindle::storage::NewRecording n;
  n.started_at_utc = "2026-03-05T10:00:00Z";
  n.window_title = row.window_;
  n.source_app = row.app_;
  n.mode = "call";
  n.capture_kind = "audio";
  n.mic_path = row.mic_path_;
  auto id = brindle::storage::create_recording(db(), n);
  EXPECT_TRUE(id) << id.error().format_chain();
  if (!id) return 0;
  if (row.duration_ms_) {
    EXPECT_TRUE(brindle::storage::finalize_recording(db(), *id, *row.duration_ms_));
  }
  if (row.video_path_) {
    EXPECT_TRUE(brindle::storage::set_video(db(), *id, row.video_path_, std::nullopt));
  }
  if (row.deliverable_path_) {
    EXPECT_TRUE(brindle::storage::set_deliverable_path(db(), *id, *row.deliverable_path_));
  }
  return *id;
}

std::string DeliveryTest::media_file(const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

void DeliveryTest::sign_in(const std::string& server_url, const std::string& token) {
  set("server_url", server_url);
  ASSERT_OK(brindle::app::set_secret_setting(db(), "server_token", token));
}

void DeliveryTest::bot_token(const std::string& token) {
  ASSERT_OK(brindle::app::set_secret_setting(db(), "tg_notify_bot_token", token));
}

void DeliveryTest::set(const std::string& key, const std::string& value) {
  ASSERT_OK(brindle::storage::set_setting(db(), key, value));
}

std::string DeliveryTest::delivered(std::int64_t id) {
  auto rows = query("SELECT tg_delivered FROM recordings WHERE id = " + std::to_string(id));
  return rows.empty() ? "<none>" : rows.front();
}

}  // namespace remote_test
