// The sign-in link through GIO's real launcher. GLib reads the XDG variables once per process, so
// each case runs the sign-in start in a child process (this test program again, running only
// LinkChild.Start) whose environment names a test handler for https links.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brindle/app/account.hpp"
#include "brindle/app/link_opener.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/https_handler.hpp"
#include "brindle_test/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable; run_child copies the environment from
// it.
extern char** environ;

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeAccountServer;
using brindle_test::HttpsTestHandler;
using brindle_test::Reply;

// In the child: the sign-in start against BRINDLE_LINK_SERVER, its outcome written to
// BRINDLE_LINK_RESULT as "nonce|url" or the error text.
TEST(LinkChild, Start) {
  // In an ordinary run of the whole program these variables are unset and the test skips itself;
  // run_child sets both.
  const char* server = std::getenv("BRINDLE_LINK_SERVER");
  const char* result = std::getenv("BRINDLE_LINK_RESULT");
  if (server == nullptr || result == nullptr) GTEST_SKIP() << "run by LinkOpener tests only";
  auto start = start_telegram_login(server);
  std::ofstream(result) << (start ? start->nonce + "|" + start->url : start.error().format_chain());
}

struct ChildRun {
  std::string result;
  std::string log;  // the child's standard error
};

// Runs this program again with a changed environment and waits for it to end, so both output files
// are complete when they are read.
ChildRun run_child(const HttpsTestHandler& handler, const std::string& server,
                   const std::filesystem::path& dir) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string v = *e;
    // The inherited values are dropped before the handler's entries are added. With two entries of
    // the same name, it would be unclear which one the child reads.
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
        v.starts_with("XDG_DATA_DIRS=")) {
      continue;
    }
    env.push_back(v);
  }
  for (const auto& entry : handler.environment()) env.push_back(entry);
  env.push_back("BRINDLE_LINK_SERVER=" + server);
  env.push_back("BRINDLE_LINK_RESULT=" + (dir / "result").string());
  // These pointers refer into the strings of env, so env must not change from here until the
  // spawn. The closing null marks the end of the list.
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=LinkChild.Start";
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log_path = (dir / "stderr").string();
  // Standard error goes to its own file and the test report on standard output is discarded, so
  // the log can be compared exactly.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, and 0 means that the child was started.
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  // A skipped test also exits with 0, so this alone does not prove that the sign-in ran; the
  // callers check the result text as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return {brindle_test::read_file(dir / "result"), brindle_test::read_file(log_path)};
}

// The scheme must be https in either letter case, and a host is required. A refused link is logged
// but does not fail the sign-in start.
TEST(LinkOpener, OnlyHttpsLinksReachTheHandler) {
  struct Case {
    std::string link;
    bool launched;
  };
  const std::vector<Case> cases = {
      {"https://login.example/login?nonce=abc&x=1", true},
      {"HTTPS://login.example/a%20b#frag", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http://login.example/login?nonce=abc", false},
      {"tg://resolve?domain=brindle", false},
      {"https:///no-host", false},
      {"https://", false},
      {"/login?nonce=abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    // A new folder for each case keeps a link received earlier from being taken for this one's.
    brindle_test::TempDir dir("brindle-link");
    HttpsTestHandler handler(dir.path());
    FakeAccountServer server;
    server.route("POST", "/v1/auth/start", Reply::json(200, {{"nonce", "abc"}, {"url", c.link}}));
    // The added slash must not be doubled in the request path, which is checked below.
    ChildRun run = run_child(handler, server.base_url() + "/", dir.path());
    // The start succeeds with the record as received, whatever happens to the link.
    EXPECT_EQ(run.result, "abc|" + c.link);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/auth/start");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_FALSE(reqs[0].header("Authorization"));
    if (c.launched) {
      // The handler is a separate program that may still be writing after the child has ended,
      // hence the wait of up to 20 seconds.
      EXPECT_EQ(handler.wait_for_url(20s), c.link);
      EXPECT_EQ(run.log.find("brindle: "), std::string::npos) << run.log;
    } else {
      EXPECT_EQ(run.log, "brindle: open Telegram URL failed: не удалось открыть браузер: " +
                             std::string(kOnlyHttpsLinks) + "\n");
      EXPECT_FALSE(std::filesystem::exists(handler.received_file()));
    }
  }
}

// GIO's own wording is not fixed here, so the test checks the prefix and that some reason follows
// it.
TEST(LinkOpener, NoHandlerInstalledLogsGiosText) {
  brindle_test::TempDir dir("brindle-link");
  HttpsTestHandler none(dir.path(), /*install=*/false);
  FakeAccountServer server;
  ChildRun run = run_child(none, server.base_url(), dir.path());
  EXPECT_EQ(run.result, std::string(FakeAccountServer::kNonce) + "|" + FakeAccountServer::sign_in_link());
  const std::string prefix = "brindle: open Telegram URL failed: не удалось открыть браузер: ";
  ASSERT_TRUE(run.log.starts_with(prefix)) << run.log;
  const std::string why = run.log.substr(prefix.size());
  // The remainder includes the closing newline, so a size of 1 would mean an empty reason.
  EXPECT_GT(why.size(), 1u);
  // The link itself is acceptable, so the reason must come from the launch and not from the https
  // check.
  EXPECT_EQ(why.find(kOnlyHttpsLinks), std::string::npos) << why;
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), '\n'), 1) << run.log;
}

}  // namespace
}  // namespace brindle::app
