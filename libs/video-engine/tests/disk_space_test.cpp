/*
 * Checks the disk space helpers: finding an existing folder for a path not yet created, reading
 * its volume's free bytes, and judging that number. An unknown amount counts as enough, so a
 * failed query blocks nothing.
 */
#include "brindle/video/disk_space.hpp"

#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "brindle_test/temp_dir.hpp"

namespace brindle::video {
namespace {

TEST(DiskSpace, ClimbsToTheNearestExistingAncestor) {
  brindle_test::TempDir dir;
  EXPECT_EQ(nearest_existing_ancestor(dir.path()), dir.path());
  EXPECT_EQ(nearest_existing_ancestor(dir / "a" / "b" / "c.mp4"), dir.path());
  EXPECT_EQ(nearest_existing_ancestor("no-such-folder-here-7b1/x/y"), ".");
  EXPECT_EQ(nearest_existing_ancestor(""), ".");

  // The volume's free space, not "unknown": the same as statvfs of the existing folder.
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
  // f_bavail counts blocks of f_frsize bytes, so the product is in bytes.
  const double expected = static_cast<double>(vfs.f_bavail) * vfs.f_frsize;
  const std::uint64_t got = free_disk_bytes(dir / "a" / "b" / "c.mp4");
  EXPECT_NE(got, kUnknownFreeBytes);
  EXPECT_NEAR(static_cast<double>(got), expected, 256.0 * 1024 * 1024);  // other tests write meanwhile
}

TEST(DiskSpace, ExactlyTwoGibibytesIsNotLow) {
  EXPECT_FALSE(is_disk_low(2'147'483'648ull));
  EXPECT_TRUE(is_disk_low(2'147'483'647ull));
  EXPECT_FALSE(is_disk_low(kUnknownFreeBytes));
}

TEST(DiskSpace, APlainCopyMustLeaveTheLowMarkFree) {
  struct Case {
    std::uint64_t file, free;
    bool room;
  };
  // The file may use only what lies above the low mark: 101 bytes with 100 to spare is refused.
  // The 5 GB case has less free than the file needs, where a plain unsigned free - file would
  // wrap.
  for (const Case& c : {Case{100, kDiskLowBytes + 100, true}, Case{101, kDiskLowBytes + 100, false},
                        Case{0, kDiskLowBytes, true}, Case{0, kDiskLowBytes - 1, false},
                        Case{5'000'000'000ull, 1'000'000'000ull, false}, Case{5'000'000'000ull, kUnknownFreeBytes, true}}) {
    EXPECT_EQ(copy_leaves_room(c.file, c.free), c.room) << c.file << " in " << c.free;
  }
}

}  // namespace
}  // namespace brindle::video
