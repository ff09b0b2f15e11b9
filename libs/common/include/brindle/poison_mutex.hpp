#pragma once
// A mutex that is poisoned when its holder unwinds (an exception escapes while it is held);
// every later lock then fails, as the store and the lifecycle lock expect.
#include <atomic>
#include <exception>
#include <mutex>
#include <utility>

#include "brindle/error.hpp"

namespace brindle {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_(other.exceptions_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) : owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int exceptions_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Fails with "lock poisoned" once a holder has unwound; callers give their own text.
  Result<Guard> lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      return fail("lock poisoned");
    }
    return Guard(this);
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

struct Unit {};

}  // namespace brindle
