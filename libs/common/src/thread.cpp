#include "brindle/thread.hpp"

#include <pthread.h>

#include "brindle/log.hpp"

namespace brindle {

void set_current_thread_name(const std::string& name) {
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

namespace detail {
void log_worker_panic(const std::string& panic_text, const std::string& what) {
  log_brindle(panic_text + ": " + what);
}
}  // namespace detail

Status spawn_detached(std::string name, std::function<void()> body) {
  try {
    std::thread([name = std::move(name), body = std::move(body)]() {
      if (!name.empty()) set_current_thread_name(name);
      try {
        body();
      } catch (const std::exception& e) {
        log_brindle(std::string("thread ") + (name.empty() ? "(unnamed)" : name) + " panicked: " + e.what());
      } catch (...) {
        log_brindle(std::string("thread ") + (name.empty() ? "(unnamed)" : name) + " panicked");
      }
    }).detach();
  } catch (const std::exception& e) {
    return fail(std::string("failed to spawn thread: ") + e.what());
  }
  return {};
}

}  // namespace brindle
