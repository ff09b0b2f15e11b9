#pragma once
// Polling for a condition another thread brings about, for tests that cannot wait on an event.
#include <chrono>
#include <thread>

namespace brindle_test {

// Checks `done` every 10 ms until it holds or `limit` has passed; a last check decides then.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace brindle_test
