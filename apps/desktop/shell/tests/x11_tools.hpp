#pragma once
// Reading the display with the X utilities (xdotool, xprop, xwininfo, wmctrl).
#include <sys/types.h>

#include <optional>
#include <string>

namespace brindle_test {

// Runs a shell command (on `display` when given) and gives its standard output; none when it fails.
std::optional<std::string> run_output(const std::string& command, const std::string& display = "");
// The top-level window of that process titled "Parlevo", as a decimal id; waits up to 20 s.
std::optional<std::string> shell_window(pid_t pid, const std::string& display = "");
std::string xprop(const std::string& window, const std::string& property, const std::string& display = "");

}  // namespace brindle_test
