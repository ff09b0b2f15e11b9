// Media files reach the disk while they are written and only their user may read them: the
// system calls of a recording's files and a deliverable build, as strace sees them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "brindle/video/deliverable.hpp"
#include "brindle/video/mp4_writer.hpp"
#include "brindle_test/services.hpp"
#include "brindle_test/temp_dir.hpp"
#include "deliverable_fixtures.hpp"
#include "media_probe.hpp"

namespace brindle::video {
namespace {

constexpr const char* kFolderVariable = "BRINDLE_DURABILITY_DIR";

// Run only under strace by the test below: 12 s of video at two frames a second (a fragment a
// second), two 6 s tracks, and the deliverable built from them.
TEST(MediaDurability, DISABLED_WriteARecordingAndItsDeliverable) {
  const char* folder = std::getenv(kFolderVariable);
  ASSERT_NE(folder, nullptr);
  const std::filesystem::path dir = folder;
  auto writer = Mp4Writer::create(dir / "rec.mp4", 160, 120, 30, 500'000);
  ASSERT_TRUE(writer) << writer.error().format_chain();
  for (int n = 0; n < 24; ++n) {
    const auto px = brindle_video_test::solid_bgra(160, 120, std::uint8_t(n * 10), 80, 200);
    ASSERT_TRUE(writer->write_frame(px, 160, 120, std::int64_t(n) * 5'000'000));
  }
  ASSERT_TRUE(std::move(*writer).finish());
  brindle_test::write_track(dir / "mic.ogg", brindle_test::sine(440, 6.0));
  brindle_test::write_track(dir / "sys.ogg", brindle_test::sine(660, 6.0));
  auto built = write_deliverable(dir / "rec.mp4", dir / "mic.ogg", dir / "sys.ogg", dir / "call.mp4", 0);
  ASSERT_TRUE(built) << built.error().format_chain();
}

TEST(MediaDurability, FilesAreSyncedAsTheyAreWrittenAndPrivate) {
  if (!brindle_test::run_command("command -v strace && echo found").ends_with("found\n")) {
    if (brindle_test::services_required()) FAIL() << "strace is not installed";
    GTEST_SKIP() << "strace is not installed";
  }
  brindle_test::TempDir dir;
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const auto trace = dir / "trace";
  // The sanitizer's leak check cannot run in a traced process.
  const std::string command = std::string(kFolderVariable) + "=" + dir.path().string() +
                              " ASAN_OPTIONS=detect_leaks=0 strace -f -qq -y -o " + trace.string() +
                              " -e trace=openat,fsync,fdatasync,rename,renameat,renameat2 " + self +
                              " --gtest_also_run_disabled_tests"
                              " --gtest_filter=MediaDurability.DISABLED_WriteARecordingAndItsDeliverable"
                              " >/dev/null 2>&1 && echo ok";
  ASSERT_EQ(brindle_test::run_command(command), "ok\n") << brindle_test::read_file(trace).substr(0, 2000);

  const std::string in = dir.path().string() + "/";
  std::map<std::string, int> syncs;  // file name -> fsync calls
  std::map<std::string, std::string> created;  // file name -> mode given to open
  int renamed_at = -1, folder_synced_after_rename = 0, partial_synced_before_rename = 0;
  // The finished video's plain copy: synced before it takes the video's name, then the folder.
  int video_renamed_at = -1, video_partial_synced_before_rename = 0, folder_synced_after_video_rename = 0;
  const std::regex sync_re(R"(\bf(?:data)?sync\(\d+<([^>]*)>\)\s+= 0)");
  const std::regex open_re(R"re(\bopenat\(AT_FDCWD(?:<[^>]*>)?, "([^"]*)", [A-Z_|]*O_CREAT[A-Z_|]*, (0\d+)\))re");
  const std::regex rename_re(R"re(\brename(?:at2?)?\((?:[^,]*, )?"([^"]*)", (?:[^,]*, )?"([^"]*)")re");
  std::ifstream lines(trace);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    std::smatch m;
    if (std::regex_search(line, m, sync_re)) {
      const std::string path = m[1];
      if (path + "/" == in) {
        if (renamed_at >= 0) ++folder_synced_after_rename;
        if (video_renamed_at >= 0 && renamed_at < 0) ++folder_synced_after_video_rename;
      } else if (path.starts_with(in)) {
        ++syncs[path.substr(in.size())];
        if (path.ends_with("call.mp4.partial") && renamed_at < 0) ++partial_synced_before_rename;
        if (path.ends_with("rec.mp4.partial") && video_renamed_at < 0) ++video_partial_synced_before_rename;
      }
    } else if (std::regex_search(line, m, open_re) && std::string(m[1]).starts_with(in)) {
      created[std::string(m[1]).substr(in.size())] = m[2];
    } else if (std::regex_search(line, m, rename_re) && m[2] == in + "call.mp4") {
      EXPECT_EQ(m[1], in + "call.mp4.partial");
      renamed_at = n;
    } else if (std::regex_search(line, m, rename_re) && m[2] == in + "rec.mp4") {
      EXPECT_EQ(m[1], in + "rec.mp4.partial");
      video_renamed_at = n;
    }
  }
  for (const char* name : {"rec.mp4", "rec.mp4.partial", "mic.ogg", "sys.ogg", "call.mp4.partial"}) {
    EXPECT_EQ(created[name], "0600") << name;
  }
  for (const char* name : {"rec.mp4", "mic.ogg", "sys.ogg", "call.mp4"}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // The video at the fragments of 5 s and 10 s and when finished, then its plain copy once before
  // it takes the video's name, and the folder; each track at its 5 s page and when finished; the
  // deliverable once, before it takes its name, and then the folder.
  EXPECT_EQ(syncs["rec.mp4"], 3);
  EXPECT_EQ(video_partial_synced_before_rename, 1);
  EXPECT_GE(video_renamed_at, 0);
  EXPECT_EQ(folder_synced_after_video_rename, 1);
  EXPECT_EQ(syncs["mic.ogg"], 2);
  EXPECT_EQ(syncs["sys.ogg"], 2);
  EXPECT_EQ(partial_synced_before_rename, 1);
  EXPECT_GE(renamed_at, 0);
  EXPECT_EQ(folder_synced_after_rename, 1);
}

}  // namespace
}  // namespace brindle::video
