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

}  // namespace
}  // namespace brindle::video
