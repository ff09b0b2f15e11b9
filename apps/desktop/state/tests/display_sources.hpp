#pragma once
// Waiting for a test window to be offered as a capture source on the test display.
#include <string>

#include "brindle/video/sources.hpp"
#include "brindle_test/eventually.hpp"

namespace state_test {

inline bool source_listed(const std::string& id) {
  return brindle_test::eventually([&] {
    for (const auto& s : brindle::video::list_sources())
      if (s.id == id) return true;
    return false;
  });
}

}  // namespace state_test
