/*
 * Registers a small shell script as the default https handler in XDG directories under a given
 * root, so that a link opened through the desktop's lookup ends up in a file the test can read.
 * The constructor lays out the directories and files, environment() or apply() points a process at
 * them, and wait_for_url() polls for the file the script leaves.
 */
#include "brindle_test/https_handler.hpp"

#include <cstdlib>
#include <thread>

#include "brindle_test/temp_dir.hpp"

namespace brindle_test {

namespace fs = std::filesystem;

HttpsTestHandler::HttpsTestHandler(const fs::path& root, bool install)
    : data_home_(root / "data"),
      config_home_(root / "config"),
      data_dirs_(root / "dirs"),
      received_(root / "received-url") {
  fs::create_directories(data_home_ / "applications");
  fs::create_directories(config_home_);
  fs::create_directories(data_dirs_);
  // Stopping here leaves the directories in place but registers no handler in them.
  if (!install) return;
  // Written to a side file first, so a reader never sees half a URL.
  const fs::path script = root / "https-handler.sh";
  write_file(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + received_.string() + ".part' && mv '" +
                         received_.string() + ".part' '" + received_.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  write_file(data_home_ / "applications" / "brindle-test-https.desktop",
             "[Desktop Entry]\nType=Application\nName=Brindle test browser\nExec=" + script.string() +
                 " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  write_file(config_home_ / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=brindle-test-https.desktop\n");
}

std::vector<std::string> HttpsTestHandler::environment() const {
  // XDG_DATA_DIRS names a directory that gets no entries here, which keeps the system's own
  // desktop files out of the lookup.
  return {"XDG_DATA_HOME=" + data_home_.string(), "XDG_CONFIG_HOME=" + config_home_.string(),
          "XDG_DATA_DIRS=" + data_dirs_.string()};
}

void HttpsTestHandler::apply() const {
  for (std::string entry : environment()) {
    // Split at the first '=', so a path holding one stays whole: "XDG_DATA_HOME=/t/a=b" gives the
    // value "/t/a=b".
    const std::size_t eq = entry.find('=');
    setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
}

// The file is not removed after reading, so a later call returns the same URL at once unless a new
// one has replaced it. A zero limit gives nullopt without looking.
std::optional<std::string> HttpsTestHandler::wait_for_url(std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(received_)) return read_file(received_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

}  // namespace brindle_test
