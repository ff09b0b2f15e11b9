#pragma once
// The shell's application handle as the state and its workers see it. The shell implements it;
// tests use a recording double.
#include <memory>
#include <string>
#include <string_view>

#include "brindle/error.hpp"

namespace brindle::app {

class AppState;

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with its payload (JSON text) to the page. Returns at once, never waiting for
  // the page; an error only when the event is refused.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;

  // The registered application state, or null before it is registered.
  virtual std::shared_ptr<AppState> state() = 0;

  // Asks for an orderly exit followed by a start of the program anew; returns at once.
  virtual Status request_restart() = 0;
};

}  // namespace brindle::app
