#pragma once
// Where a download of the page is saved: its own name's last component, in the download folder,
// never over an existing file.
#include <filesystem>
#include <string>
#include <string_view>

namespace brindle::app {

// The last component of a suggested name ("../x.txt" gives "x.txt"); "download" when nothing
// usable is left ("", "..", "a/").
std::string download_file_name(std::string_view suggested);

// `dir`/`name`, or "stem (2).ext", "stem (3).ext", ... for the first that does not exist yet.
std::filesystem::path unused_destination(const std::filesystem::path& dir, const std::string& name);

}  // namespace brindle::app
