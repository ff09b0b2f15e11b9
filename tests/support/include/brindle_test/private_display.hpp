#pragma once
// An X display of one test's own: Xvfb of a given size with openbox as its window manager,
// both stopped by their pids, for tests that look at stacking, focus or the window's size.
#include <sys/types.h>

#include <memory>
#include <string>

namespace brindle_test {

class PrivateDisplay {
 public:
  // Null with `error` set when Xvfb or openbox cannot start.
  static std::unique_ptr<PrivateDisplay> start(int width, int height, std::string* error = nullptr);
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  // ":N"
  const std::string& name() const { return name_; }

 private:
  PrivateDisplay() = default;
  std::string name_;
  pid_t xvfb_ = -1, wm_ = -1;
};

}  // namespace brindle_test
