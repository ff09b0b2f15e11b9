#pragma once
// The folders of the application under the user's XDG folders.
#include <filesystem>

#include "brindle/error.hpp"

namespace brindle::app {

inline constexpr const char* kAppIdentifier = "ru.brindle.desktop";

// $XDG_DATA_HOME when absolute, else ~/.local/share, joined with the identifier. Fails when
// neither names a folder.
Result<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME when absolute, else ~/.cache, joined with the identifier.
Result<std::filesystem::path> app_cache_dir();
// $XDG_RUNTIME_DIR when set, else GLib's fallback (the user's cache folder), joined with the
// identifier; created (0700) when missing.
Result<std::filesystem::path> app_runtime_dir();
// The download folder: XDG's, else the home folder.
std::filesystem::path download_dir();

}  // namespace brindle::app
