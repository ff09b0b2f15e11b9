/*
 * Runs the update check and the install against a local fake HTTP server, a small program file in
 * a temporary folder and a handle that counts restart requests. Fixture tests publish a manifest,
 * often with a signed download, call the updater with config(), then compare the result or error
 * text and what is left in the program's folder. Setting a route again replaces its reply, which
 * lets a case start from a valid release and spoil one part of it. A non-zero recording counter
 * blocks an install but not a check. The last two tests need no server: one covers a malformed
 * public key, the other the order of versions.
 */
#include "brindle/update/updater.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "brindle/app/testing/recording_app_handle.hpp"
#include "brindle/encoding.hpp"
#include "brindle_test/fake_http.hpp"
#include "minisign_keys.hpp"

namespace brindle::update {
namespace {

namespace fs = std::filesystem;
using brindle_test::FakeHttpServer;
using brindle_test::Reply;
using nlohmann::json;

// Notes and date are fixed so that tests can expect constants. The check returns this date in
// another form, "2025-01-15 8:30:00.0 +00:00:00".
json manifest(const std::string& version, const json& platforms) {
  return json{{"version", version}, {"notes", "Fixes"}, {"pub_date", "2025-01-15T08:30:00Z"}, {"platforms", platforms}};
}

class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : keys_(dir_.path(), "k") {
    fs::create_directory(dir_ / "bin");
    program_ = dir_.path() / "bin" / "brindle-desktop";
    // The mode set next, 0751, has execute bits that an ordinarily created file lacks, so an
    // install that loses the old mode is noticed.
    brindle_test::write_file(program_, "old program");
    ::chmod(program_.c_str(), 0751);
  }

  // The program path points into the temporary folder, so an install replaces that file and not
  // the running test. Plain HTTP is allowed for loopback because the fake server's address uses
  // it.
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server_.base_url() + "/latest.json";
    c.pubkey = keys_.pubkey();
    c.current_version = "0.1.13";
    c.allow_loopback_http = true;
    c.program_path = program_;
    return c;
  }
  // Serves `bytes` as the release `version`, signed with our key.
  void serve_release(const std::string& version, const std::string& bytes) {
    server_.route("GET", "/v2.bin", Reply::text(200, bytes));
    // The manifest's signature is the whole signature text encoded once more in base64, although
    // its own signature lines are base64 already.
    serve_manifest(manifest(version, {{"linux-x86_64",
                                       {{"url", server_.base_url() + "/v2.bin"},
                                        {"signature", base64_encode(keys_.sign(bytes))}}}}));
  }
  void serve_manifest(const json& m) { server_.route("GET", "/latest.json", Reply::json(200, m)); }

  // The program folder's names, the program's bytes and mode unchanged.
  void expect_untouched() {
    EXPECT_EQ(brindle_test::read_file(program_), "old program");
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    // The mask drops the file type bits that stat puts in the same field and keeps the permission
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // A single name also proves that no temporary download was left beside the program.
    EXPECT_EQ(names(), std::vector<std::string>{"brindle-desktop"});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(program_.parent_path())) out.push_back(e.path().filename());
    // Directory iteration has no set order, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are built in the order they are declared: the folder has to come before the keys,
  // whose constructor takes its path.
  brindle_test::TempDir dir_{"brindle-update"};
  testing::MinisignKeys keys_;
  FakeHttpServer server_;
  fs::path program_;
  std::atomic<std::int64_t> recording_{0};
  app::testing::RecordingAppHandle handle_;
};

TEST_F(UpdaterTest, CheckReportsOnlyANewerReleaseForThisPlatform) {
  // A .invalid host never resolves, so the cases that report an update also show that a check does
  // not need to reach the download address.
  const json entry = {{"linux-x86_64", {{"url", "https://example.invalid/a"}, {"signature", "c2ln"}}}};
  // Works on a copy of the manifest, so the cases do not affect each other. A null value removes
  // the key instead of storing null.
  auto with = [&](json m, const char* key, json value) {
    if (value.is_null()) m.erase(key); else m[key] = value;
    return m;
  };
  using Info = std::optional<app::UpdateInfo>;
  struct Case { const char* name; json m; Info expected; };
  // Versions compare by number: 0.1.9 is older than 0.1.13, though as text it would sort after it.
  // In the expected dates the hour has no leading zero, the fraction has at least one digit, and
  // the offset is kept, with seconds added, rather than converted to UTC.
  const Case cases[] = {
      {"same version", manifest("0.1.13", entry), std::nullopt},
      {"older", manifest("0.1.9", entry), std::nullopt},
      {"pre-release of the running version", manifest("0.1.13-rc.1", entry), std::nullopt},
      {"newer", manifest("0.1.14", entry), app::UpdateInfo{"0.1.14", "0.1.13", "Fixes", "2025-01-15 8:30:00.0 +00:00:00"}},
      {"newer by minor, numerically", manifest("0.10.0", entry), app::UpdateInfo{"0.10.0", "0.1.13", "Fixes", "2025-01-15 8:30:00.0 +00:00:00"}},
      {"no notes, no date", with(with(manifest("0.2.0", entry), "notes", nullptr), "pub_date", nullptr),
       app::UpdateInfo{"0.2.0", "0.1.13", std::nullopt, std::nullopt}},
      {"negative offset kept", with(manifest("0.2.0", entry), "pub_date", "2025-01-15T14:05:09.25-05:00"),
       app::UpdateInfo{"0.2.0", "0.1.13", "Fixes", "2025-01-15 14:05:09.25 -05:00:00"}},
      {"nine-digit fraction", with(manifest("0.2.0", entry), "pub_date", "2025-01-15T23:59:59.123456789+03:30"),
       app::UpdateInfo{"0.2.0", "0.1.13", "Fixes", "2025-01-15 23:59:59.123456789 +03:30:00"}},
      {"no entry for this platform", manifest("0.2.0", {{"windows-x86_64", entry["linux-x86_64"]}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve_manifest(c.m);
    recording_ = 7;  // a recording does not affect the check
    auto r = check_for_update(config());
    ASSERT_TRUE(r) << r.error().format_chain();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST_F(UpdaterTest, CheckFailuresCarryTheirChainedTexts) {
  auto cfg = config();
  struct Case { const char* name; std::function<void()> setup; std::string error_start; };
  // The cases hold references to `cfg` and the server. The one that shortens the timeout comes
  // last, so the others run with the default, while the checks after the loop keep the 300 ms.
  const Case cases[] = {
      {"not JSON", [&] { server_.route("GET", "/latest.json", Reply::text(200, "<html>")); },
       "update check: invalid manifest: not JSON"},
      {"no version", [&] { serve_manifest(json{{"platforms", json::object()}}); },
       "update check: invalid manifest: missing \"version\""},
      {"bad date", [&] { auto m = manifest("0.2.0", json::object()); m["pub_date"] = "yesterday"; serve_manifest(m); },
       "update check: invalid manifest: invalid date \"yesterday\""},
      {"server error", [&] { server_.route("GET", "/latest.json", Reply::text(500, "boom")); },
       "update check: HTTP 500 Internal Server Error"},
      {"never answers", [&] {
         cfg.check_timeout = std::chrono::milliseconds(300);
         Reply slow = Reply::json(200, json::object());
         // The reply is held back far longer than the 300 ms limit, so the timeout decides the
         // outcome and not the speed of the machine.
         slow.delay = std::chrono::seconds(10);
         server_.route("GET", "/latest.json", slow);
       }, "update check: Operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup();
    auto r = check_for_update(cfg);
    ASSERT_FALSE(r);
    // Only the start is compared, which leaves room for further detail at the end of a message.
    EXPECT_TRUE(r.error().format_chain().starts_with(c.error_start)) << r.error().format_chain();
  }

  std::string closed;
  {
    // The server is gone at the end of this block, while its address stays in `closed`, so the
    // next check meets a port where nobody listens.
    FakeHttpServer gone;
    closed = gone.base_url() + "/latest.json";
  }
  cfg.endpoint = closed;
  auto r = check_for_update(cfg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().format_chain().starts_with("update check: ")) << r.error().format_chain();
  // Leaving out the first letter matches both "Connect" and "connect".
  EXPECT_NE(r.error().format_chain().find("onnect"), std::string::npos) << r.error().format_chain();

  // Loopback HTTP is still allowed in `cfg`, but this host is not loopback, so the address is
  // refused as insecure.
  cfg.endpoint = "http://updates.example.invalid/latest.json";
  r = check_for_update(cfg);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().format_chain().starts_with("update check: insecure")) << r.error().format_chain();
}

TEST_F(UpdaterTest, InstallReplacesTheProgramAndAsksForARestart) {
  serve_release("0.1.14", "new program");
  auto r = install_update(config(), recording_, handle_);
  ASSERT_TRUE(r) << r.error().format_chain();
  EXPECT_EQ(brindle_test::read_file(program_), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The new file has to take over the mode of the one it replaced, or the program might no longer
  // be executable.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(names(), std::vector<std::string>{"brindle-desktop"});
  EXPECT_EQ(handle_.restart_requests(), 1u);
}

TEST_F(UpdaterTest, InstallRefusalsLeaveTheProgramAsItWas) {
  const std::string bytes = "new program";
  serve_release("0.1.14", bytes);

  // A running recording: refused before any request.
  recording_ = 3;
  auto r = install_update(config(), recording_, handle_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), kRecordingRunning);
  EXPECT_TRUE(server_.requests().empty());
  recording_ = 0;

  // A recording that starts while the download is held back.
  server_.route("GET", "/v2.bin", [&](const brindle_test::RecordedRequest&) {
    // The counter is 0 when the install starts, so the first test of it passes. Setting it during
    // the download shows that it is read again before the program is replaced.
    recording_ = 4;
    return Reply::text(200, bytes);
  });
  r = install_update(config(), recording_, handle_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), kRecordingRunning);
  expect_untouched();
  // The cases below share this counter; left at 4, it would make them fail for the recording
  // instead of their own reason.
  recording_ = 0;

  struct Case { const char* name; std::function<void(UpdaterConfig&)> setup; std::string error; };
  // Each setup publishes its own release, since routes stay in place from one case to the next.
  // The cap of 4 bytes is below the 11 bytes of "new program".
  const Case cases[] = {
      {"nothing newer", [&](auto&) { serve_release("0.1.13", bytes); }, std::string(kNoUpdate)},
      {"signature of other bytes", [&](auto&) {
         serve_release("0.1.14", bytes);
         // Has to follow serve_release, which sets the same route. The body is now one byte longer
         // than what was signed.
         server_.route("GET", "/v2.bin", Reply::text(200, bytes + "!"));
       }, "update signature: signature verification failed"},
      {"empty signature", [&](auto&) {
         serve_manifest(manifest("0.1.14", {{"linux-x86_64", {{"url", server_.base_url() + "/v2.bin"}, {"signature", ""}}}}));
         server_.route("GET", "/v2.bin", Reply::text(200, bytes));
       }, "update signature: malformed signature"},
      {"a body past the cap", [&](auto& c) { serve_release("0.1.14", bytes); c.max_download_bytes = 4; },
       "update download: response body larger than 4 bytes"},
      {"a redirect is not followed", [&](auto&) {
         serve_release("0.1.14", bytes);
         server_.route("GET", "/v2.bin", Reply::text(302, ""));
       }, "update download: HTTP 302 Found"},
      {"plain http url", [&](auto&) {
         // The signature matches the bytes, so the address is the only thing wrong with this
         // entry.
         serve_manifest(manifest("0.1.14", {{"linux-x86_64", {{"url", "http://example.invalid/v2.bin"},
                                                              {"signature", base64_encode(keys_.sign(bytes))}}}}));
       }, "update download: insecure or unsupported address \"http://example.invalid/v2.bin\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new config for each case keeps a changed limit, such as the download cap, from reaching
    // the next one.
    auto cfg = config();
    c.setup(cfg);
    r = install_update(cfg, recording_, handle_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().format_chain(), c.error);
    expect_untouched();
  }
  // Covers every refusal above, including the two caused by a recording.
  EXPECT_EQ(handle_.restart_requests(), 0u);
}

TEST_F(UpdaterTest, InstallIntoAFolderThatCannotTakeTheFile) {
  serve_release("0.1.14", "new program");
  auto cfg = config();
  // Creating a file below a regular file fails with ENOTDIR, which is 20 on Linux. The error names
  // the parent that could not take the file, not the file itself.
  cfg.program_path = program_ / "brindle-desktop";  // its parent is a regular file
  auto r = install_update(cfg, recording_, handle_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(),
            "update install: " + program_.string() + ": Not a directory (os error 20)");
  expect_untouched();
}

TEST_F(UpdaterTest, LeftoversOfOtherRunsGoOursStay) {
  serve_release("0.1.14", "new program");
  // A leftover's name holds a process id and a six-letter suffix. Id 1 plays another run, getpid()
  // is this one, and "notes" does not fit the pattern, so that file must survive.
  const std::string foreign = ".brindle-desktop.update-1-abcdef";
  const std::string own = ".brindle-desktop.update-" + std::to_string(::getpid()) + "-ghijkl";
  const std::string unrelated = ".brindle-desktop.update-notes";
  for (const auto& n : {foreign, own, unrelated}) brindle_test::write_file(program_.parent_path() / n, "x");
  auto r = install_update(config(), recording_, handle_);
  ASSERT_TRUE(r) << r.error().format_chain();
  // Only the foreign leftover is gone. A file with this process's id stays, as another install in
  // the same process could still be writing it.
  auto expected = std::vector<std::string>{own, unrelated, "brindle-desktop"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
}

TEST_F(UpdaterTest, FailedRestartRequestLeavesTheNewFileInPlace) {
  // Records like its base class but refuses the restart, the last step of an install.
  struct RefusingHandle : app::testing::RecordingAppHandle {
    Status request_restart() override { return fail("the shell is shutting down"); }
  } handle;
  serve_release("0.1.14", "new program");
  auto r = install_update(config(), recording_, handle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), "update restart: the shell is shutting down");
  // The restart is requested after the file is replaced, and its failure does not bring the old
  // program back.
  EXPECT_EQ(brindle_test::read_file(program_), "new program");
}

// The public key is left unset. Both calls report it although the endpoint could not be reached
// either, so the key is parsed before any request is made.
TEST(UpdaterBuild, MalformedPublicKeyFailsTheCommands) {
  std::atomic<std::int64_t> recording{0};
  app::testing::RecordingAppHandle handle;
  UpdaterConfig cfg;
  cfg.endpoint = "https://updates.example.invalid/latest.json";
  cfg.current_version = "0.1.13";
  auto r = check_for_update(cfg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), "update signature: malformed public key");
  auto i = install_update(cfg, recording, handle);
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().format_chain(), "update signature: malformed public key");
}

TEST(Versions, PrecedenceFollowsSemanticVersioning) {
  // Each is below the next.
  const char* order[] = {"0.1.13-alpha", "0.1.13-alpha.1", "0.1.13-alpha.beta", "0.1.13-beta.2",
                         "0.1.13-beta.11", "0.1.13-rc.1", "0.1.13", "0.1.14", "0.2.0", "1.0.0"};
  // Compares each neighbouring pair both ways. The list covers the finer rules: a longer
  // pre-release ranks above its own prefix, numbers rank below words, beta.2 is below beta.11 by
  // number, and a pre-release is below its release.
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(compare_versions(order[i], order[i + 1]), -1);
    EXPECT_EQ(compare_versions(order[i + 1], order[i]), 1);
  }
  // Build metadata after "+" does not count in the order.
  EXPECT_EQ(compare_versions("0.1.14+build.5", "0.1.14"), 0);
  // Malformed versions give no result at all, which differs from 0 for equal ones. Refused here
  // are a missing part, leading zeros (also in a numeric pre-release part), an empty pre-release
  // and a "v" prefix.
  for (const char* bad : {"1.2", "01.2.3", "1.2.3-", "1.2.3-01", "v1.2.3", ""}) EXPECT_FALSE(compare_versions(bad, "1.0.0")) << bad;
}

}  // namespace
}  // namespace brindle::update
