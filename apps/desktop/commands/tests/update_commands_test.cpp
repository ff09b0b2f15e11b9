// The two update commands through the program's dispatcher: the program's updater configuration,
// a signed release from an in-process server and the restart through the handle.
#include <gtest/gtest.h>

#include "brindle/app/records_json.hpp"
#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/encoding.hpp"
#include "brindle/update/program_updater.hpp"
#include "brindle_test/eventually.hpp"
#include "brindle_test/fake_http.hpp"
#include "brindle_test/temp_dir.hpp"
#include "app_state_fixture.hpp"
#include "command_fixture.hpp"
#include "minisign_keys.hpp"

namespace commands_test {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeHttpServer;
using brindle_test::Reply;
using nlohmann::json;
using HandleDouble = brindle::app::testing::RecordingAppHandle;

// Drives the update check and the install against an in-process server that publishes version
// 0.1.14 to a program at 0.1.13. The fixture prepares the simulated state, a program file holding
// "old program" and the updater configuration, but each test has to hand that configuration to the
// updater itself. The test goes through the refusals first and installs last, because a successful
// install replaces the program file that the earlier checks expect unchanged.
class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = start_simulated_state(dir.path());
    ASSERT_TRUE(state) << state.error().format_chain();
    handle->set_state(*state);
    host.state = *state;
    host.handle = handle;

    std::filesystem::create_directory(dir / "bin");
    program = dir / "bin" / "brindle-desktop";
    brindle_test::write_file(program, "old program");
    config.endpoint = server.base_url() + "/latest.json";
    config.pubkey = keys.pubkey();
    config.current_version = "0.1.13";
    config.allow_loopback_http = true;
    config.program_path = program;
    // These bytes have to equal the text signed for the release entry below, or the signature
    // would not match the download.
    server.route("GET", "/v2.bin", Reply::text(200, "new program"));
    server.route("GET", "/latest.json",
                 Reply::json(200, {{"version", "0.1.14"},
                                   {"notes", "Fixes"},
                                   {"pub_date", "2025-01-15T08:30:00Z"},
                                   {"platforms",
                                    {{"linux-x86_64",
                                      {{"url", server.base_url() + "/v2.bin"},
                                       {"signature", base64_encode(keys.sign("new program"))}}}}}}));
  }

  // Declared before the keys, whose initializer uses this directory's path; members are
  // initialized in declaration order.
  brindle_test::TempDir dir{"brindle-commands-update"};
  update::testing::MinisignKeys keys{dir.path(), "k"};
  FakeHttpServer server;
  std::filesystem::path program;
  std::shared_ptr<HandleDouble> handle = std::make_shared<HandleDouble>();
  update::UpdaterConfig config;
  StandInHost host;
  Dispatcher d{product_bodies()};
};

TEST_F(UpdateCommands, CheckAndInstallWithTheProgramsConfiguration) {
  // No key: both refuse before anything is fetched, on an update thread.
  update::UpdaterConfig keyless = config;
  keyless.pubkey.clear();
  // The configuration is shared by later calls, so this keyless one stays in force until the full
  // one is set after the loop.
  update::configure_program_updater(keyless);
  for (std::string name : {"check_for_update", "install_update"}) {
    auto r = call(d, host, name, "{}");
    ASSERT_TRUE(r.answer) << name;
    // Whether the update thread answers before the call returns is a race; its name says where it ran.
    EXPECT_EQ(r.answer->text, "update signature: malformed public key") << name;
    EXPECT_TRUE(r.answer->thread_name.starts_with("update-")) << r.answer->thread_name;
  }
  EXPECT_TRUE(server.requests().empty());
  update::configure_program_updater(config);

  auto check = call(d, host, "check_for_update", "{}");
  ASSERT_TRUE(check.answer);
  // The new version comes first, then the current one. The published date is reworded:
  // 2025-01-15T08:30:00Z becomes "2025-01-15 8:30:00.0 +00:00:00", the hour without its leading
  // zero.
  EXPECT_EQ(check.answer->text,
            app::to_json(std::optional<UpdateInfo>(UpdateInfo{"0.1.14", "0.1.13", "Fixes", "2025-01-15 8:30:00.0 +00:00:00"})));

  // A nonzero id stands for a running recording, which makes the install refuse and leave the
  // program file as it was.
  host.state->current_recording_id = 5;
  auto recording = call(d, host, "install_update", "{}");
  ASSERT_TRUE(recording.answer);
  EXPECT_EQ(recording.answer->text, update::kRecordingRunning);
  EXPECT_EQ(brindle_test::read_file(program), "old program");
  // Back to zero, or the last install would be refused too.
  host.state->current_recording_id = 0;

  // No state behind the handle: refused, nothing downloaded.
  auto stateless = std::make_shared<HandleDouble>();
  StandInHost early;
  early.handle = stateless;
  auto r = call(d, early, "install_update", "{}");
  ASSERT_TRUE(r.answer);
  EXPECT_EQ(r.answer->text, not_managed_text("install_update"));
  // The request log covers the whole test so far, so this also shows that neither the check nor
  // the install refused during recording fetched the program.
  EXPECT_TRUE(server.requests_to("/v2.bin").empty());

  // A successful install asks for the restart and answers nothing.
  auto reply = std::make_shared<RecordingReply>();
  ASSERT_TRUE(d.invoke(host, CommandRequest{"install_update", parse_command_args("{}"), reply}));
  // The install can still be running when invoke returns, so the file is read only after the
  // restart request has been seen.
  ASSERT_TRUE(brindle_test::eventually([&] { return handle->restart_requests() == 1; }, 60s));
  EXPECT_EQ(brindle_test::read_file(program), "new program");
  // Waits half a second for an answer that must not come; the text after << is evaluated only if
  // one did.
  EXPECT_FALSE(reply->wait(500ms)) << reply->wait(0ms)->text;
}

}  // namespace
}  // namespace commands_test
