#pragma once
// A bounded channel between threads: any number of senders and receivers share one queue of a
// fixed capacity. A send either waits for room or, in its non-waiting form, reports that the
// queue is full or that every receiver has gone; a receiver sees the channel disconnected once
// every sender has gone and the queue is drained.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace brindle {

enum class TrySend { Sent, Full, Disconnected };
enum class RecvStatus { Received, Timeout, Disconnected };

namespace detail {
template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::size_t capacity;
  std::size_t senders = 0;
  std::size_t receivers = 0;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  Sender(const Sender& o) : state_(o.state_) { attach(); }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues `value` without waiting. `value` is moved from only when it was queued.
  TrySend try_send(T&& value) {
    if (!state_) return TrySend::Disconnected;
    std::lock_guard lock(state_->mutex);
    if (state_->receivers == 0) return TrySend::Disconnected;
    if (state_->queue.size() >= state_->capacity) return TrySend::Full;
    state_->queue.push_back(std::move(value));
    state_->not_empty.notify_one();
    return TrySend::Sent;
  }

  // Waits for room; false (the value dropped) when every receiver has gone.
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] { return state_->receivers == 0 || state_->queue.size() < state_->capacity; });
    if (state_->receivers == 0) return false;
    state_->queue.push_back(std::move(value));
    state_->not_empty.notify_one();
    return true;
  }

  // Gives up this sending end at once (as its destruction would).
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->not_empty.notify_all();
    }
    state_.reset();
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
  Receiver(const Receiver& o) : state_(o.state_) { attach(); }
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Receiver() { reset(); }

  // Waits for the next value; empty once the channel is disconnected and drained.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Waits at most `timeout`; `out` receives the value when the status is Received.
  template <class Rep, class Period>
  RecvStatus recv_timeout(std::chrono::duration<Rep, Period> timeout, std::optional<T>& out) {
    out.reset();
    if (!state_) return RecvStatus::Disconnected;
    std::unique_lock lock(state_->mutex);
    bool ready = state_->not_empty.wait_for(lock, timeout,
                                            [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return RecvStatus::Timeout;
    out = take(lock);
    return out ? RecvStatus::Received : RecvStatus::Disconnected;
  }

  // The next value if one is queued now.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->receivers == 0) {
        // Queued values nobody will read are released now, not with the last sender.
        state_->queue.clear();
        state_->not_full.notify_all();
      }
    }
    state_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(state_->queue.front()));
    state_->queue.pop_front();
    state_->not_full.notify_one();
    return v;
  }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A channel of the given capacity (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace brindle
