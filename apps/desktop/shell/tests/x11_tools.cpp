/*
 * Runs X command-line utilities through the shell and captures what they print. The window search
 * and the property read both go through the same runner, which folds a failed start and a non-zero
 * exit into an empty optional.
 */
#include "x11_tools.hpp"

#include <cstdio>
#include <sstream>

#include "brindle_test/eventually.hpp"

namespace brindle_test {

std::optional<std::string> run_output(const std::string& command, const std::string& display) {
  std::string prefix = display.empty() ? "" : "DISPLAY=" + display + " ";
  FILE* p = popen((prefix + command + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is known only after the output is drained; a failure discards text already
  // read.
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> shell_window(pid_t pid, const std::string& display) {
  std::optional<std::string> id;
  eventually([&] {
    // No match yet means another try; of several ids, the first is kept.
    auto out = run_output("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Parlevo$'", display);
    if (!out || out->empty()) return false;
    std::istringstream in(*out);
    std::string first;
    in >> first;
    id = first;
    return true;
  }, std::chrono::seconds(20));
  return id;
}

std::string xprop(const std::string& window, const std::string& property, const std::string& display) {
  return run_output("xprop -id " + window + " " + property, display).value_or("");
}

}  // namespace brindle_test
