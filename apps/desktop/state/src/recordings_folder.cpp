/*
 * Reports the folder that recordings go to, with the free space there, and changes it. The report
 * asks for the space on a detached thread and waits a limited time, so a disk that does not answer
 * costs only that figure. A change is refused during a recording; otherwise the folder is probed,
 * stored as a setting and handed to the audio engine, in that order, and the new state is
 * reported.
 */
#include "brindle/app/recordings_folder.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <vector>

#include "brindle/app/folder_probe.hpp"
#include "brindle/app/lifecycle_guard.hpp"
#include "brindle/app/panic.hpp"
#include "brindle/encoding.hpp"
#include "brindle/log.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"
#include "brindle/thread.hpp"
#include "brindle/video/disk_space.hpp"

namespace brindle::app {

namespace {

// Empty parts are dropped, so "/a//b/" gives "a" and "b". The parts are views into path, whose
// text must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::filesystem::path current_folder(AppState& state) {
  auto folder = state.audio_engine.recordings_dir();
  if (!folder) throw Panic("recordings folder lock poisoned");
  return std::move(*folder);
}

}  // namespace

// Compares text without touching the disk: "/a/b" equals "/a//b/", while "/a" and "a" differ.
// Links and ".." are not resolved.
bool same_folder(std::string_view a, std::string_view b) {
  if (a.starts_with('/') != b.starts_with('/')) return false;
  return components(a) == components(b);
}

bool is_absolute_folder(std::string_view folder) { return folder.starts_with('/'); }

void free_space_probe(std::filesystem::path folder, Sender<std::optional<std::uint64_t>> result,
                      const FreeBytesFn& free_bytes) {
  // A volume that is gone cannot show its root; on Linux the topmost ancestor is "/", which
  // always answers, so a removed disk reports its nearest existing ancestor's volume instead.
  std::filesystem::path root = folder.has_root_path() ? folder.root_path() : std::filesystem::current_path().root_path();
  struct stat meta {};
  std::optional<std::uint64_t> value;
  if (::stat(root.c_str(), &meta) == 0) {
    std::uint64_t bytes = free_bytes(folder);
    if (bytes != video::kUnknownFreeBytes) value = bytes;
  }
  // An unknown figure is sent too, as an empty value, so the receiver need not wait out its limit.
  result.try_send(std::move(value));
}

RecordingsDirInfo recordings_dir_info(AppState& state) {
  return recordings_dir_info(state, video::free_disk_bytes, kFreeSpaceWait);
}

RecordingsDirInfo recordings_dir_info(AppState& state, const FreeBytesFn& free_bytes, std::chrono::milliseconds wait) {
  const std::filesystem::path folder = current_folder(state);
  RecordingsDirInfo info;
  info.path = path_to_text_lossy(folder);
  info.default_path = path_to_text_lossy(state.default_recordings_dir);
  info.is_default = same_folder(folder.native(), state.default_recordings_dir.native());

  auto [tx, rx] = make_channel<std::optional<std::uint64_t>>(1);
  // The thread may still be running when the wait below gives up, so it owns copies of the folder
  // and the function, and its end of the channel.
  auto started = spawn_detached("", [folder, free_bytes, tx = std::move(tx)]() mutable {
    free_space_probe(folder, std::move(tx), free_bytes);
  });
  if (!started) {
    // The report never fails; without its thread the figure is simply unknown.
    log_brindle(fmt::format("free-space probe could not start: {}", started.error().root()));
    return info;
  }
  // The outer optional tells whether an answer came, the inner one whether it holds a figure.
  std::optional<std::optional<std::uint64_t>> received;
  if (rx.recv_timeout(wait, received) == RecvStatus::Received) info.free_bytes = *received;
  return info;
}

// Call it under the lifecycle guard, as set_recordings_dir does: the lock below is released after
// the check and does not itself keep a recording from starting during the change.
Result<RecordingsDirInfo> change_recordings_dir(AppState& state, std::string_view folder) {
  {
    auto active = state.active_recording.lock();
    if (!active) throw Panic("active_recording lock poisoned");
    if ((*active)->has_value()) return fail("нельзя менять папку во время записи");
  }
  const std::string_view trimmed = trim(folder);
  // Blank input means going back to the default folder.
  const std::filesystem::path target = trimmed.empty() ? state.default_recordings_dir : std::filesystem::path(trimmed);
  if (!is_absolute_folder(target.native())) return fail("нужен полный путь, например /mnt/disk/Brindle/recordings");

  // Probed before anything is stored, so a folder that fails leaves the setting and the engine as
  // they were.
  BRINDLE_TRYV(probe_folder_with_timeout(target, kChangeProbeSeconds));

  const bool is_default = same_folder(target.native(), state.default_recordings_dir.native());
  BRINDLE_TRYV(storage::set_setting(*state.storage, "recordings_dir", is_default ? std::string() : target.native()));
  BRINDLE_TRYV(state.audio_engine.set_recordings_dir(target));
  return recordings_dir_info(state);
}

Result<RecordingsDirInfo> set_recordings_dir(AppState& state, std::string_view folder) {
  return with_recording_lifecycle(state, true, [&] { return change_recordings_dir(state, folder); });
}

}  // namespace brindle::app
