/*
 * Checks the probe that decides whether a folder can be used for writing, on real directories,
 * links and pipes in a temporary folder. Results are turned into text and compared with the exact
 * message, and the disk is then examined for leftovers. The timeout case blocks the probe on a
 * FIFO and releases it afterwards. The permission case needs a user without root's rights, so
 * under root it starts this same binary again and reads the result from its output.
 */
#include "brindle/app/folder_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "state_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One string for both results, so a table row can hold either "ok" or the full error chain.
std::string outcome(const Status& s) { return s ? "ok" : s.error().format_chain(); }

struct FolderProbe : ::testing::Test {
  brindle_test::TempDir dir{"brindle-probe"};
};

TEST_F(FolderProbe, OnTheRealFileSystem) {
  fs::create_directories(dir / "with-folder" / kProbeFileName);
  brindle_test::write_file(dir / "plain", "x");
  fs::create_directories(dir / "linked");
  brindle_test::write_file(dir / "target", "keep me");
  // If the probe followed the link it would overwrite the target; the unchanged "keep me" below
  // shows that it does not.
  fs::create_symlink(dir / "target", dir / "linked" / kProbeFileName);
  fs::create_directories(dir / "stale");
  // Longer than what the probe writes, so the leftover differs from a fresh probe file in length
  // too; it must be accepted and removed.
  brindle_test::write_file(dir / "stale" / kProbeFileName, "left by a crash, longer than seven bytes");

  struct Case {
    const char* name;
    fs::path folder;
    std::string expected;
  };
  const Case cases[] = {
      {"a new nested folder", dir / "new" / "nested", "ok"},
      {"a folder as the probe file", dir / "with-folder", "в папку нельзя писать: Is a directory (os error 21)"},
      {"a regular file as a parent", dir / "plain" / "sub", "не удалось создать папку: Not a directory (os error 20)"},
      {"a link as the probe file", dir / "linked",
       "в папку нельзя писать: Too many levels of symbolic links (os error 40)"},
      {"a stale probe file", dir / "stale", "ok"},
      {"a NUL byte", fs::path((dir / "d").string() + std::string("\0x", 2)),
       "не удалось создать папку: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A limit of 60 seconds keeps the timeout out of these cases, leaving the file system's own
    // answer.
    EXPECT_EQ(outcome(probe_folder_with_timeout(c.folder, 60)), c.expected);
  }
  EXPECT_TRUE(fs::is_directory(dir / "new" / "nested"));
  EXPECT_FALSE(fs::exists(dir / "new" / "nested" / kProbeFileName));
  EXPECT_FALSE(fs::exists(dir / "stale" / kProbeFileName));
  EXPECT_EQ(brindle_test::read_file(dir / "target"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir / "linked" / kProbeFileName));
  // A path cut off at its NUL byte would have created "d"; its absence shows the whole path was
  // refused.
  EXPECT_FALSE(fs::exists(dir / "d"));
  // The probe file's bytes, seen through a FIFO reader below, are exactly "brindle".
}

TEST_F(FolderProbe, AFolderThatDoesNotAnswerTimesOutAndItsThreadRunsOn) {
  const fs::path fifo = dir / kProbeFileName;
  // Opening a FIFO for writing blocks until somebody opens it for reading, which imitates a volume
  // that does not answer.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(probe_folder_with_timeout(dir.path(), 1)),
            "папка не ответила за 1 с — том отключён или недоступен?");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
  // The probe thread still waits to write; reading lets it finish, and it removes its file.
  std::string bytes = state_test::drain_fifo(fifo);
  EXPECT_EQ(bytes, "brindle");
  // The removal happens on the probe's own thread some time after the read, so it is polled for up
  // to 1000 × 10 ms, or 10 seconds.
  for (int i = 0; i < 1000 && fs::exists(fifo); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(fs::exists(fifo));
}

TEST_F(FolderProbe, AThreadThatCannotStart) {
  ScopedSpawnFailure hook(1, "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(outcome(probe_folder_with_timeout(dir / "x", 3)),
            "failed to spawn thread: Resource temporarily unavailable (os error 11)");
  // Even creating the folder belongs to the thread, so a failed spawn leaves the disk as it was.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// Run in a process of its own by the test below: the probe as the unprivileged user 65534.
TEST(FolderProbeHelper, DISABLED_ProbeAsNobody) {
  const char* folder = std::getenv("BRINDLE_PROBE_FOLDER");
  ASSERT_NE(folder, nullptr);
  // Groups go first: once the user id is given up, the process no longer has the right to change
  // its group ids.
  ASSERT_EQ(::setresgid(65534, 65534, 65534), 0);
  ASSERT_EQ(::setresuid(65534, 65534, 65534), 0);
  std::printf("PROBE-RESULT:%s\n", outcome(write_probe(folder)).c_str());
  std::fflush(stdout);
}

TEST_F(FolderProbe, AFolderTheUserMayNotWriteTo) {
  const fs::path folder = dir / "root-owned";
  fs::create_directories(folder);
  std::string result;
  // Root is not stopped by permission bits, so the two cases need different ways to be refused.
  if (::geteuid() != 0) {
    // Not root: a folder of our own without write permission shows the same.
    ::chmod(folder.c_str(), 0555);
    result = outcome(write_probe(folder));
    ::chmod(folder.c_str(), 0755);
  } else {
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    // readlink adds no terminator; the zeroed buffer and the size less one guarantee it.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    ::setenv("BRINDLE_PROBE_FOLDER", folder.c_str(), 1);
    std::string command = std::string("'") + self +
                          "' --gtest_also_run_disabled_tests --gtest_filter=FolderProbeHelper.DISABLED_ProbeAsNobody";
    // A separate process, because the ids are given up for good and this one still has to clean
    // up.
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[1024];
    while (std::fgets(line, sizeof line, out)) {
      std::string text = line;
      // The prefix is 13 characters and the line ends in a newline: "PROBE-RESULT:ok\n" has 16, so
      // substr(13, 2) gives "ok".
      if (text.rfind("PROBE-RESULT:", 0) == 0) result = text.substr(13, text.size() - 14);
    }
    EXPECT_EQ(::pclose(out), 0);
  }
  EXPECT_EQ(result, "в папку нельзя писать: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(folder / kProbeFileName));
}

}  // namespace
}  // namespace brindle::app
