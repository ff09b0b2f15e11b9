/*
 * Finds the free space for a path that need not exist yet by asking about its nearest existing
 * ancestor.
 */
#include "brindle/video/disk_space.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace brindle::video {

std::filesystem::path nearest_existing_ancestor(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  struct stat st;
  while (p.empty() || ::stat(p.c_str(), &st) != 0) {
    std::filesystem::path parent = p.parent_path();
    // A relative path with no existing parent ends at the current directory.
    if (parent.empty() || parent == p) return ".";
    p = std::move(parent);
  }
  return p;
}

std::uint64_t free_disk_bytes(const std::filesystem::path& path) {
  const std::filesystem::path target = nearest_existing_ancestor(path);
  struct statvfs vfs;
  if (::statvfs(target.c_str(), &vfs) != 0) return kUnknownFreeBytes;
  // The 128-bit product can't overflow; larger results are capped below.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(vfs.f_bavail) * vfs.f_frsize;
  return bytes > kUnknownFreeBytes ? kUnknownFreeBytes : static_cast<std::uint64_t>(bytes);
}

}  // namespace brindle::video
