/*
 * Points file descriptor 2 at an unlinked temporary file, so output that bypasses stdio is caught
 * too. peek() reads the text so far while the capture goes on, take() first restores the old
 * descriptor, and the destructor does so if take() was not called.
 */
#include "brindle_test/stderr_capture.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace brindle_test {

StderrCapture::StderrCapture() {
  char name[] = "/tmp/brindle-stderr-XXXXXX";
  file_ = ::mkstemp(name);
  if (file_ < 0) {
    ADD_FAILURE() << "cannot make the capture file";
    return;
  }
  ::unlink(name);
  // Text buffered before the capture has to reach the old stderr, not the file.
  std::fflush(stderr);
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(file_, STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) take();
  if (file_ >= 0) ::close(file_);
}

std::string StderrCapture::peek() const {
  std::string text;
  if (file_ < 0) return text;
  char buf[4096];
  off_t at = 0;
  ssize_t n;
  // pread leaves the file offset alone; stderr shares it, so moving it would change where the next
  // output lands.
  while ((n = ::pread(file_, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

std::string StderrCapture::take() {
  if (saved_ >= 0) {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  return peek();
}

}  // namespace brindle_test
