#pragma once
// A window of another process on the test display (the brindle_test_window helper), painted
// with a known pattern, for capture tests. Titles must be unique per test: the suites run in
// parallel against one display (see unique_window_title).
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace brindle_test {

struct TestWindowOptions {
  std::string title{};
  int width = 320;
  int height = 240;
  int x = 0;
  int y = 0;
  // "solid:RRGGBB" or "quad:RRGGBB,RRGGBB,RRGGBB,RRGGBB" (top-left, top-right, bottom-left,
  // bottom-right); empty: the helper's default quad red, green, blue, white.
  std::string pattern{};
  // The pattern SIGUSR1 toggles to (toggle()); empty: solid black.
  std::string alt{};
  bool tool = false;      // a utility window (not offered as a capture source)
  bool no_title = false;  // no title at all
  bool animate = false;   // a white bar moving 60 times a second
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;  // client area on the root window
};

class TestWindow {
 public:
  // Starts the helper and waits (up to 10 s) until its window is mapped and painted.
  static std::unique_ptr<TestWindow> open(const TestWindowOptions& options, std::string* error = nullptr);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  const std::string& id() const { return id_; }  // "0x" + lower-case hexadecimal
  std::uint32_t xid() const { return xid_; }
  pid_t pid() const { return pid_; }

  // Each waits for the helper's answer, so the change has reached the X server.
  bool set_pattern(const std::string& pattern);
  bool raise();
  bool unmap();
  bool map();
  std::optional<WindowGeometry> geometry();
  // Switches between the start pattern and the alternate one by signal (no answer).
  void toggle();
  // Destroys the window; the helper stays connected until close(), so the X server does not
  // give the id to another client's window meanwhile.
  bool destroy_window();
  // Destroys the window and waits for the helper to end.
  void close();

 private:
  TestWindow() = default;
  bool command(const std::string& line, std::string* answer);
  std::optional<std::string> read_line(int timeout_ms);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  std::string id_;
  std::uint32_t xid_ = 0;
};

// prefix + a suffix unique to this process and call.
std::string unique_window_title(const std::string& prefix);

}  // namespace brindle_test
