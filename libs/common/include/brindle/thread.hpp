#pragma once
// Worker threads whose escaping exception (a "panic") is kept and turned into an error at join.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "brindle/error.hpp"

namespace brindle {

// Sets the calling thread's name; names longer than 15 bytes are shortened (the system's limit).
void set_current_thread_name(const std::string& name);

namespace detail {
// The text a test planted for this spawn of the calling thread (see ScopedSpawnFailure), if any.
std::optional<std::string> take_planted_spawn_failure();
// "failed to spawn thread" over the system's text, so callers can quote the cause alone.
Error spawn_error(std::string cause);
Error spawn_error(const std::system_error& e);
// One log line with what a panicked worker threw, so the cause is not lost behind the fixed text.
void log_worker_panic(const std::string& panic_text, const std::string& what);

template <class T>
struct WorkerState {
  std::optional<T> value;
  bool panicked = false;
  std::string panic_what;
};
template <>
struct WorkerState<void> {
  bool done = false;
  bool panicked = false;
  std::string panic_what;
};
}  // namespace detail

template <class T>
class Worker {
 public:
  Worker() = default;
  Worker(Worker&&) noexcept = default;
  Worker& operator=(Worker&& other) noexcept {
    if (thread_.joinable()) thread_.detach();
    thread_ = std::move(other.thread_);
    state_ = std::move(other.state_);
    return *this;
  }
  ~Worker() {
    // An unjoined worker is left to finish on its own rather than ending the process.
    if (thread_.joinable()) thread_.detach();
  }

  // Starts `body` on a new thread; an empty name leaves the thread unnamed.
  static Result<Worker> spawn(std::string name, std::function<T()> body) {
    if (auto planted = detail::take_planted_spawn_failure()) return fail(detail::spawn_error(std::move(*planted)));
    Worker w;
    w.state_ = std::make_shared<detail::WorkerState<T>>();
    try {
      w.thread_ = std::thread([state = w.state_, name = std::move(name), body = std::move(body)]() mutable {
        if (!name.empty()) set_current_thread_name(name);
        try {
          if constexpr (std::is_void_v<T>) {
            body();
            state->done = true;
          } else {
            state->value.emplace(body());
          }
        } catch (const std::exception& e) {
          state->panicked = true;
          state->panic_what = e.what();
        } catch (...) {
          state->panicked = true;
          state->panic_what = "unknown exception";
        }
      });
    } catch (const std::system_error& e) {
      return fail(detail::spawn_error(e));
    } catch (const std::exception& e) {
      return fail(detail::spawn_error(e.what()));
    }
    return w;
  }

  bool joinable() const { return thread_.joinable(); }
  std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

  // Waits for the thread. A panic becomes Error(panic_text), e.g. "track thread panicked"; what
  // the thread threw goes to the log line "brindle: <panic_text>: <what>".
  Result<std::conditional_t<std::is_void_v<T>, void, T>> join(const std::string& panic_text) {
    if (!thread_.joinable()) return fail("thread not joinable");
    thread_.join();
    if (state_->panicked) {
      detail::log_worker_panic(panic_text, state_->panic_what);
      return fail(panic_text);
    }
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*state_->value);
    }
  }

  void detach() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::thread thread_;
  std::shared_ptr<detail::WorkerState<T>> state_;
};

// Starts a thread that is never joined; a panic in it is logged and ends only that thread.
Status spawn_detached(std::string name, std::function<void()> body);

// Test hook: while it lives, the n-th thread start (counted from 1) made by the calling thread,
// through Worker::spawn or spawn_detached, fails with "failed to spawn thread: {text}". Starts
// made by other threads are not affected. Hooks nest; the inner one is consulted first.
class ScopedSpawnFailure {
 public:
  ScopedSpawnFailure(int nth, std::string text);
  ~ScopedSpawnFailure();
  ScopedSpawnFailure(const ScopedSpawnFailure&) = delete;
  ScopedSpawnFailure& operator=(const ScopedSpawnFailure&) = delete;

 private:
  friend std::optional<std::string> detail::take_planted_spawn_failure();
  int remaining_;
  std::string text_;
  ScopedSpawnFailure* outer_;
};

}  // namespace brindle
