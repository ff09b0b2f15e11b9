#pragma once
// A stand-in for the shell's application handle: it keeps every event it is given, can refuse
// them, hands out a chosen state and counts restart requests. Safe to use from any thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brindle/app/app_handle.hpp"

namespace brindle::app::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingAppHandle : public AppHandle {
 public:
  Status emit(std::string_view event, std::string payload_json) override;
  std::shared_ptr<AppState> state() override;
  Status request_restart() override;

  // Every later emit fails with this text (none: accepted again). Refused events are not kept.
  void refuse_with(std::optional<std::string> text);
  // Runs inside every emit before it is recorded (it may throw, to stand for a failing shell).
  void on_emit(std::function<void(std::string_view, const std::string&)> hook);
  void set_state(std::shared_ptr<AppState> state);

  std::vector<RecordedEvent> events() const;
  std::vector<std::string> payloads(std::string_view event) const;
  std::size_t restart_requests() const;
  // Waits until `count` events named `event` were recorded; false when `timeout` ends first.
  bool wait_for(std::string_view event, std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::optional<std::string> refusal_;
  std::function<void(std::string_view, const std::string&)> hook_;
  std::shared_ptr<AppState> state_;
  std::size_t restarts_ = 0;
};

}  // namespace brindle::app::testing
