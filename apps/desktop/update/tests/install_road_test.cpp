// The whole install road in a child process: a program installs a signed newer version over
// its own file and execs it, so the same process goes on as the new version.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "brindle/encoding.hpp"
#include "brindle_test/fake_http.hpp"
#include "minisign_keys.hpp"

namespace brindle::update {
namespace {

namespace fs = std::filesystem;

// The test serves the manifest and the new version, runs v1 in a forked child and examines what is
// left once the child has ended.
TEST(InstallRoad, ProgramReplacesItselfAndRunsTheNewVersionInTheSameProcess) {
  brindle_test::TempDir dir("brindle-road");
  testing::MinisignKeys keys(dir.path(), "k");
  // A folder apart from the keys and the report, so the listing at the end shows only what the
  // install left.
  fs::create_directory(dir / "bin");
  const fs::path program = dir / "bin" / "app";
  fs::copy_file(BRINDLE_ROAD_V1, program);
  ::chmod(program.c_str(), 0750);
  const std::string v2 = brindle_test::read_file(BRINDLE_ROAD_V2);
  // An empty v2 would be served and compared as empty, which would prove nothing.
  ASSERT_FALSE(v2.empty());

  brindle_test::FakeHttpServer server;
  server.route("GET", "/app-0.1.14", brindle_test::Reply::text(200, v2));
  server.route("GET", "/latest.json",
               brindle_test::Reply::json(200, {{"version", "0.1.14"},
                                               {"platforms", {{"linux-x86_64", {{"url", server.base_url() + "/app-0.1.14"},
                                                                                {"signature", base64_encode(keys.sign(v2))}}}}}}));

  // Built before the fork, so the child only has to exec; its exit code 127 marks a failed exec.
  const std::string endpoint = server.base_url() + "/latest.json", pubkey = keys.pubkey();
  const fs::path report = dir / "report";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::execl(program.c_str(), program.c_str(), endpoint.c_str(), pubkey.c_str(), report.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // Both lines must carry the pid that fork returned: exec keeps it, whereas a newly started
  // process would report another.
  EXPECT_EQ(brindle_test::read_file(report), "v1 " + std::to_string(pid) + "\nv2 " + std::to_string(pid) + "\n");
  EXPECT_EQ(brindle_test::read_file(program), v2);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The temporary file begins as 0600, so 0750 shows the old mode was carried over.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  std::vector<fs::path> left;
  for (auto& e : fs::directory_iterator(dir / "bin")) left.push_back(e.path());
  // A temporary file left behind would be a second entry.
  EXPECT_EQ(left, std::vector<fs::path>{program});
}

}  // namespace
}  // namespace brindle::update
