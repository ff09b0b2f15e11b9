/*
 * Chooses where a download is saved: a suggested name is first cut to its last path part, then
 * numbered until the directory has no entry of that name.
 */
#include "brindle/shell/download_names.hpp"

#include <system_error>

namespace brindle::app {

std::string download_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of('/');
  std::string_view last = slash == std::string_view::npos ? suggested : suggested.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return "download";
  return std::string(last);
}

std::filesystem::path unused_destination(const std::filesystem::path& dir, const std::string& name) {
  std::error_code ec;
  auto candidate = dir / name;
  // symlink_status does not follow links, so a dangling link counts as taken.
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  std::filesystem::path p(name);
  // "archive.tar.gz" keeps only ".gz" as its extension; a leading dot is a name, not an extension.
  std::string stem = p.stem().string(), ext = p.extension().string();
  // With a.pdf taken, the next tries are a (2).pdf and a (3).pdf.
  for (int n = 2;; ++n) {
    candidate = dir / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
  }
}

}  // namespace brindle::app
