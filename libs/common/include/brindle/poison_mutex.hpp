#pragma once
// A mutex that is poisoned when its holder unwinds (an exception escapes while it is held);
// every later lock then fails, as the store and the lifecycle lock expect.
//
// Each mutex has a rank and a name. A lock may be taken only while every lock the thread holds
// has a lower rank; a leaf (the default) may be taken under any ranked lock, and nothing may be
// taken under a leaf. Builds without NDEBUG check this on every lock: a thread that breaks the
// rule writes one line naming both locks and aborts, before it can deadlock.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "brindle/error.hpp"

namespace brindle {

// The ranks of the application state's ordered locks; every other lock is a leaf.
enum class LockRank : std::uint32_t {
  recording_lifecycle = 0,
  active_recording = 1,
  waveform_worker_lock = 2,
  leaf = UINT32_MAX,
};

namespace detail {
// The calling thread's list of held locks (checked builds only). `acquire` aborts when the
// lock may not be taken now; `release` aborts when the lock is not held by the calling thread.
void lock_order_acquire(const void* mutex, LockRank rank, const std::string& name);
void lock_order_release(const void* mutex, const std::string& name);
}  // namespace detail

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
      owner_->release();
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
  PoisonMutex(T value, LockRank rank, std::string name)
      : rank_(rank), name_(std::move(name)), value_(std::move(value)) {}
  PoisonMutex(LockRank rank, std::string name) : rank_(rank), name_(std::move(name)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Fails with "lock poisoned" once a holder has unwound; callers give their own text.
  Result<Guard> lock() {
    acquire();
    if (poisoned_.load()) {
      release();
      return fail("lock poisoned");
    }
    return Guard(this);
  }

  // The lock whether poisoned or not, for code that must run to its end (the exit handler);
  // the poison stays.
  Guard lock_ignoring_poison() {
    acquire();
    return Guard(this);
  }

  bool is_poisoned() const { return poisoned_.load(); }
  LockRank rank() const { return rank_; }
  const std::string& name() const { return name_; }

 private:
  void acquire() {
#ifndef NDEBUG
    detail::lock_order_acquire(this, rank_, name_);
#endif
    mutex_.lock();
  }
  void release() {
#ifndef NDEBUG
    detail::lock_order_release(this, name_);
#endif
    mutex_.unlock();
  }

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  LockRank rank_ = LockRank::leaf;
  std::string name_ = "unnamed lock";
  T value_{};
};

struct Unit {};

}  // namespace brindle
