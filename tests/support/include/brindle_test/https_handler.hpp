#pragma once
// A stand-in for the desktop's web browser: a handler for x-scheme-handler/https, installed in
// folders of a test's own, that writes the URL it was started with to a file. GLib reads the
// XDG variables once per process, so apply() belongs in a child process (or a process that has
// not asked GIO anything yet).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brindle_test {

class HttpsTestHandler {
 public:
  // Lays out, under `root`: data/applications/ with the handler's .desktop file, config/ with a
  // mimeapps.list naming it (or none when `install` is false), an empty dirs/ folder for
  // XDG_DATA_DIRS so that no installed handler applies, and the file the handler writes.
  explicit HttpsTestHandler(const std::filesystem::path& root, bool install = true);

  // Sets XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_DATA_DIRS to those folders.
  void apply() const;
  // The same three as "NAME=value" entries, for a child's environment.
  std::vector<std::string> environment() const;

  // The URL the handler received, once it has written it; none after `limit`.
  std::optional<std::string> wait_for_url(std::chrono::milliseconds limit) const;

  const std::filesystem::path& received_file() const { return received_; }

 private:
  std::filesystem::path data_home_, config_home_, data_dirs_, received_;
};

}  // namespace brindle_test
