/*
 * Starts detached threads, names them, and turns a failed start into an error value instead of an
 * exception. Tests can plant failures through a per-thread chain of hooks, which is consulted
 * before a real thread is created. An exception thrown by a thread's body is logged inside that
 * thread.
 */
#include "brindle/thread.hpp"

#include <pthread.h>

#include "brindle/log.hpp"

namespace brindle {

void set_current_thread_name(const std::string& name) {
  // Linux allows 16 bytes for a thread name with its terminating zero; a longer one is refused and
  // not cut.
  std::string shortened = name.substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

namespace {
thread_local ScopedSpawnFailure* planted_failure = nullptr;
}

// Hooks nest like a stack on one thread, so they must be destroyed in reverse order on the thread
// that made them.
ScopedSpawnFailure::ScopedSpawnFailure(int nth, std::string text)
    : remaining_(nth), text_(std::move(text)), outer_(planted_failure) {
  planted_failure = this;
}

ScopedSpawnFailure::~ScopedSpawnFailure() { planted_failure = outer_; }

namespace detail {

std::optional<std::string> take_planted_spawn_failure() {
  // Every hook counts every start; the innermost one that comes due decides.
  std::optional<std::string> text;
  for (ScopedSpawnFailure* hook = planted_failure; hook; hook = hook->outer_) {
    // A spent hook stays at 0 and never fires again. With an outer hook at 2 and an inner one at
    // 1, the first start fails with the inner text and the second with the outer.
    if (hook->remaining_ <= 0) continue;
    if (--hook->remaining_ == 0 && !text) text = hook->text_;
  }
  return text;
}

Error spawn_error(std::string cause) { return Error(std::move(cause)).context("failed to spawn thread"); }

Error spawn_error(const std::system_error& e) {
  if (e.code().category() == std::generic_category() || e.code().category() == std::system_category()) {
    return os_error(e.code().value()).context("failed to spawn thread");
  }
  return spawn_error(e.what());
}

void log_worker_panic(const std::string& panic_text, const std::string& what) {
  log_brindle(panic_text + ": " + what);
}
}  // namespace detail

Status spawn_detached(std::string name, std::function<void()> body) {
  if (auto planted = detail::take_planted_spawn_failure()) return fail(detail::spawn_error(std::move(*planted)));
  try {
    std::thread([name = std::move(name), body = std::move(body)]() {
      if (!name.empty()) set_current_thread_name(name);
      // An exception leaving a thread's function would end the whole process through
      // std::terminate.
      try {
        body();
      } catch (const std::exception& e) {
        log_brindle(std::string("thread ") + (name.empty() ? "(unnamed)" : name) + " panicked: " + e.what());
      } catch (...) {
        log_brindle(std::string("thread ") + (name.empty() ? "(unnamed)" : name) + " panicked");
      }
    }).detach();
  } catch (const std::system_error& e) {
    return fail(detail::spawn_error(e));
  } catch (const std::exception& e) {
    return fail(detail::spawn_error(e.what()));
  }
  return {};
}

}  // namespace brindle
