// "send_recording_to_tg" through the dispatcher on a real application state, the account server's
// relay faked over HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "brindle/app/ai_settings.hpp"
#include "brindle/audio/sim_backend.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "command_fixture.hpp"

namespace commands_test {
namespace {

// Builds an application state in a temporary directory, puts the server settings and one recording
// into its database, then sends the command for that recording and for an id with no row. The
// settings and the row have to be stored before the first call. The reply text is checked together
// with the requests the fake server received.
TEST(TelegramBody, SendsThroughTheRelayAndRepliesTheCounts) {
  brindle_test::TempDir dir{"brindle-commands-tg"};
  // Set before the state is built, so configuration found through this variable stays inside the
  // temporary directory.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  AppStateInit setup;
  setup.audio_backend = std::make_shared<audio::SimBackend>();
  // Reports maintenance as done at once, without touching the storage.
  setup.seams.maintenance = [](std::shared_ptr<storage::Storage>, Sender<Unit> done) { done.try_send(Unit{}); };
  auto state = AppState::init(dir / "data", std::move(setup));
  ASSERT_TRUE(state) << state.error().format_chain();
  StandInHost host;
  host.state = *state;
  Dispatcher d{product_bodies()};
  storage::Storage& db = *host.state->storage;

  brindle_test::FakeAccountServer server;
  ASSERT_TRUE(storage::set_setting(db, "server_url", server.base_url()));
  ASSERT_TRUE(set_secret_setting(db, "server_token", "tok"));
  std::ofstream(dir / "a_mic.ogg") << "ogg";
  storage::NewRecording row;
  row.started_at_utc = "2026-03-05T10:00:00Z";
  row.mode = "call";
  row.capture_kind = "audio";
  row.mic_path = (dir / "a_mic.ogg").string();
  auto id = storage::create_recording(db, row);
  ASSERT_TRUE(id);

  auto sent = call(d, host, "send_recording_to_tg", R"({"id":)" + std::to_string(*id) + R"(,"chatIds":["me"," 42"]})");
  ASSERT_TRUE(sent.handled && sent.answer);
  EXPECT_TRUE(sent.answer->ok) << sent.answer->text;
  EXPECT_EQ(sent.answer->text, R"({"sent":2,"failed":[]})");
  // Two chats still make one request to each route: "sent":2 counts chats, not requests.
  EXPECT_EQ(server.requests_to("/v1/me/call-share").size(), 1u);
  EXPECT_EQ(server.requests_to("/v1/me/call-share-file").size(), 1u);

  // A missing recording is still a handled command; the failure shows in the answer's ok flag and
  // text.
  auto missing = call(d, host, "send_recording_to_tg", R"({"id":99,"chatIds":["me"]})");
  ASSERT_TRUE(missing.handled && missing.answer);
  EXPECT_FALSE(missing.answer->ok);
  EXPECT_EQ(missing.answer->text, "запись 99 не найдена");
}

}  // namespace
}  // namespace commands_test
