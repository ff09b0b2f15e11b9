#pragma once
// The process's real standard error (fd 2) redirected to a file for a while, so tests see the
// log lines byte for byte as they were written.
#include <string>

namespace brindle_test {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();  // restores fd 2 if take() was not called
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far, without ending the capture.
  std::string peek() const;
  // Restores fd 2 and gives everything written to it meanwhile.
  std::string take();

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace brindle_test
