#include "brindle/log.hpp"

#include <unistd.h>

#include <string>

namespace brindle {

void log_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  // One write: the kernel keeps a single write to a pipe or terminal whole.
  ssize_t written = ::write(STDERR_FILENO, whole.data(), whole.size());
  (void)written;
}

void log_brindle(std::string_view text) {
  std::string line = "brindle: ";
  line.append(text);
  log_line(line);
}

void log_video(std::string_view text) {
  std::string line = "video-engine: ";
  line.append(text);
  log_line(line);
}

}  // namespace brindle
