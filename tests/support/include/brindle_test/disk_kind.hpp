/*
 * Joins two lookups on one folder into a line of text: statfs identifies the file system, while
 * the device number from stat leads through sysfs to the disk beneath. If either call fails the
 * result is "unknown"; a device with no sysfs block entry yields just the file system and a note.
 */
#pragma once
// The device and file system a folder lives on, named for benchmark figures that depend on it.
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace brindle_test {

inline std::string disk_kind(const std::filesystem::path& folder) {
  struct stat st {};
  struct statfs fs {};
  if (stat(folder.c_str(), &st) != 0 || statfs(folder.c_str(), &fs) != 0) return "unknown";
  std::string fstype;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: fstype = "ext4"; break;
    case 0x01021994: fstype = "tmpfs"; break;
    case 0x794c7630: fstype = "overlayfs"; break;
    case 0x9123683E: fstype = "btrfs"; break;
    case 0x58465342: fstype = "xfs"; break;
    default: fstype = fmt::format("fs 0x{:x}", static_cast<unsigned long>(fs.f_type));
  }
  std::error_code ec;
  auto dev = std::filesystem::canonical(fmt::format("/sys/dev/block/{}:{}", major(st.st_dev), minor(st.st_dev)), ec);
  if (ec) return fstype + " (no block device)";
  // The queue folder belongs to the whole disk, so a partition such as .../sda/sda1 steps up to
  // .../sda.
  auto disk = std::filesystem::exists(dev / "partition") ? dev.parent_path() : dev;
  std::string rotational = "?";
  // A failed open leaves the "?" in place.
  std::ifstream(disk / "queue" / "rotational") >> rotational;
  std::string name = disk.filename().string();
  std::string kind = name.starts_with("vd") ? "virtio virtual disk" : name.starts_with("nvme") ? "NVMe" : "block device";
  return fmt::format("{} on {} ({}, rotational={})", fstype, name, kind, rotational);
}

}  // namespace brindle_test
