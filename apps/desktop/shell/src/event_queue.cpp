/*
 * Queues named events under one mutex until drain takes them all in order, with push reporting
 * whether the queue was empty before it.
 */
#include <algorithm>

#include "brindle/shell/page_channel.hpp"

namespace brindle::app {

std::string command_not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

bool EventQueue::keeps_newest_only(std::string_view name) {
  return name == "video-preview" || name == "mic-level";
}

bool EventQueue::push(std::string name, std::string payload_json) {
  std::lock_guard lock(mu_);
  bool was_empty = queue_.empty();
  if (keeps_newest_only(name)) {
    auto it = std::find_if(queue_.begin(), queue_.end(), [&](const Event& e) { return e.name == name; });
    if (it != queue_.end()) {
      // The newer payload takes the old entry's place in line: after mic-level 1 and x, pushing
      // mic-level 2 leaves mic-level 2 and x and returns false.
      it->payload_json = std::move(payload_json);
      return was_empty;
    }
  }
  queue_.push_back({std::move(name), std::move(payload_json)});
  return was_empty;
}

std::vector<EventQueue::Event> EventQueue::drain() {
  std::lock_guard lock(mu_);
  std::vector<Event> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

}  // namespace brindle::app
