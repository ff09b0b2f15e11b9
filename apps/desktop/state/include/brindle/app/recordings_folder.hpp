#pragma once
// The recordings folder: its report with the free space, a change after a write probe, and the
// comparison of folder paths. Every probe that could hang on a dead volume runs on a throw-away
// thread that is waited for only a fixed time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brindle/app/app_state.hpp"
#include "brindle/app/records.hpp"
#include "brindle/channel.hpp"
#include "brindle/error.hpp"

namespace brindle::app {

inline constexpr std::chrono::seconds kFreeSpaceWait{2};
inline constexpr std::uint64_t kChangeProbeSeconds = 15;

// Equal when their components are: repeated and trailing "/" make no difference, letter case
// does, and nothing is resolved ("." and ".." stay, links are not followed).
bool same_folder(std::string_view a, std::string_view b);

// A folder text is absolute exactly when it begins with "/".
bool is_absolute_folder(std::string_view folder);

// Free bytes of a path's volume, kUnknownFreeBytes when it cannot tell (free_disk_bytes).
using FreeBytesFn = std::function<std::uint64_t(const std::filesystem::path&)>;

// The free-space thread's body: none when the volume's root cannot be read or the figure is
// unknown. A receiver that gave up is ignored.
void free_space_probe(std::filesystem::path folder, Sender<std::optional<std::uint64_t>> result,
                      const FreeBytesFn& free_bytes);

// The current folder, the default folder, whether they are the same, and the free space, which
// is null when it does not arrive within `wait`. Never fails.
RecordingsDirInfo recordings_dir_info(AppState& state);
RecordingsDirInfo recordings_dir_info(AppState& state, const FreeBytesFn& free_bytes, std::chrono::milliseconds wait);

// Moves new recordings to `folder` (blank: the default folder) once a write probe succeeds
// within 15 seconds; refused during a recording and for a relative path.
Result<RecordingsDirInfo> change_recordings_dir(AppState& state, std::string_view folder);

// The body of "set_recordings_dir": the change under the recording-lifecycle lock, refused once
// the application is exiting.
Result<RecordingsDirInfo> set_recordings_dir(AppState& state, std::string_view folder);

}  // namespace brindle::app
