#pragma once
// The real services the test command starts (PulseAudio, Xvfb with openbox, a D-Bus session bus).
// A test that needs one skips with a clear message when it is missing, except when the test
// command says the services are required (CI), where a missing service fails the test.
#include <gtest/gtest.h>

#include <string>

namespace brindle_test {

bool services_required();
// Empty when available, else why not.
std::string pulse_unavailable_reason();
std::string x11_unavailable_reason();

}  // namespace brindle_test

#define BRINDLE_REQUIRE_SERVICE(reason_expr)                                  \
  do {                                                                        \
    std::string brindle_reason_ = (reason_expr);                              \
    if (!brindle_reason_.empty()) {                                           \
      if (::brindle_test::services_required()) FAIL() << brindle_reason_;     \
      GTEST_SKIP() << brindle_reason_;                                        \
    }                                                                         \
  } while (0)

#define BRINDLE_REQUIRE_PULSE() BRINDLE_REQUIRE_SERVICE(::brindle_test::pulse_unavailable_reason())
#define BRINDLE_REQUIRE_X11() BRINDLE_REQUIRE_SERVICE(::brindle_test::x11_unavailable_reason())
