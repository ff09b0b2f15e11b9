/*
 * Records events in a vector under one mutex, which also guards the refusal text, the hook, the
 * state and the restart count. Each recorded event wakes the waiters, which then count the
 * matching names again. Readers get copies, so their results stay valid while other threads go on
 * emitting.
 */
#include "brindle/app/testing/recording_app_handle.hpp"

namespace brindle::app::testing {

Status RecordingAppHandle::emit(std::string_view event, std::string payload_json) {
  std::function<void(std::string_view, const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    if (refusal_) return fail(*refusal_);
    // Copied out and run without the mutex, so the hook may call back into this handle without
    // deadlock.
    hook = hook_;
  }
  // If the hook throws, the exception leaves emit here and the event is not recorded.
  if (hook) hook(event, payload_json);
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload_json)});
  changed_.notify_all();
  return {};
}

std::shared_ptr<AppState> RecordingAppHandle::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

Status RecordingAppHandle::request_restart() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return {};
}

void RecordingAppHandle::refuse_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(text);
}

void RecordingAppHandle::on_emit(std::function<void(std::string_view, const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void RecordingAppHandle::set_state(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

std::vector<RecordedEvent> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingAppHandle::payloads(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == event) out.push_back(e.payload);
  return out;
}

std::size_t RecordingAppHandle::restart_requests() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

bool RecordingAppHandle::wait_for(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts the whole history, including events recorded before the call: to wait for a second
  // event of one name, pass 2, not 1.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& e : events_)
      if (e.name == event) ++n;
    return n >= count;
  });
}

}  // namespace brindle::app::testing
