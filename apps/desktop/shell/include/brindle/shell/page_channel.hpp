#pragma once
// The page channel's native half: a call of the page with its one-time reply, and the queue of
// events on their way to the page.
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindle::app {

// The answer to one call of the page. Callable from any thread; the first answer counts, later
// ones are ignored. Dropped unanswered, the call is rejected with kDroppedCallText.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void resolve(std::string result_json) = 0;
  virtual void reject(std::string error_text) = 0;
};
using ReplyHandle = std::shared_ptr<ReplySink>;

inline constexpr std::string_view kDroppedCallText = "the native side dropped the call";
inline constexpr std::string_view kBadMessageText =
    "invalid page message: expected {name: string, args: object}";

// One call of the page: a command name, its arguments as JSON text (an object), the reply.
struct PageRequest {
  std::string name;
  std::string args_json;
  ReplyHandle reply;
};

std::string command_not_found_text(std::string_view name);

// Events waiting for the main loop. Pushes come from any thread; one drain on the main thread
// takes them all in order. "video-preview" and "mic-level" keep only their newest payload
// while waiting (in the place of the first one); every other event is kept.
class EventQueue {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };
  // True when the queue was empty, that is when the caller must schedule a drain.
  bool push(std::string name, std::string payload_json);
  std::vector<Event> drain();
  static bool keeps_newest_only(std::string_view name);

 private:
  std::mutex mu_;
  std::deque<Event> queue_;
};

}  // namespace brindle::app
