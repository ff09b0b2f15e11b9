#pragma once
// Recordings with real media files, a stored session or bot token, and the delivered mark as the
// database holds it, for the Telegram delivery tests.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "remote_fixture.hpp"

namespace remote_test {

class DeliveryTest : public RemoteTest {
 public:
  // A row's columns, set by name: Row().mic_path(p).video_path(v).
  struct Row {
    std::optional<std::string> window_ = "Созвон с клиентом";
    std::optional<std::string> app_;
    std::optional<std::int64_t> duration_ms_ = 65'400;
    std::string mic_path_;
    std::optional<std::string> video_path_;
    std::optional<std::string> deliverable_path_;
    Row& window(std::optional<std::string> v) { window_ = std::move(v); return *this; }
    Row& app(std::optional<std::string> v) { app_ = std::move(v); return *this; }
    Row& mic_path(std::string v) { mic_path_ = std::move(v); return *this; }
    Row& video_path(std::string v) { video_path_ = std::move(v); return *this; }
    Row& deliverable_path(std::string v) { deliverable_path_ = std::move(v); return *this; }
  };
  // A finalized row; its ids count from 1 in each test's new database.
  std::int64_t recording(const Row& row);
  std::int64_t recording() { return recording(Row{}); }
  // A file under the test folder with these bytes; its path.
  std::string media_file(const std::string& name, const std::string& bytes = "media-bytes");

  void sign_in(const std::string& server_url, const std::string& token);
  void bot_token(const std::string& token);
  void set(const std::string& key, const std::string& value);

  // The recording's tg_delivered column ("0", "1", or "<none>" without a row).
  std::string delivered(std::int64_t id);
};

}  // namespace remote_test
