#pragma once
// A connection to the PulseAudio server owned by one thread: its own main loop and context,
// driven by the caller, with the introspection the device layer uses.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brindle/error.hpp"

namespace brindle::audio {

// "pa_call: message (code N)".
std::string pulse_error_text(const char* call, int code);

struct PulseSource {
  std::string name;
  std::string description;
  bool is_monitor = false;
  bool unavailable = false;  // its active port says nothing is plugged in
  pa_sample_spec spec{};
  pa_channel_map map{};
};

struct PulseServerDefaults {
  std::string default_source;
  std::string default_sink;
};

class PulseConnection {
 public:
  static Result<std::shared_ptr<PulseConnection>> connect(std::chrono::milliseconds timeout);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_context* context() const { return context_; }
  // Dispatches what is pending without waiting.
  Status pump();
  // Runs the loop until `done` holds; fails when the context fails or the time limit passes.
  Status run_until(const std::function<bool()>& done, const char* call,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // The context's last error for `call`.
  Error context_error(const char* call) const;
  bool context_ok() const;

  Result<PulseServerDefaults> server_defaults();
  Result<std::optional<PulseSource>> source_by_name(const std::string& name);
  Result<std::vector<PulseSource>> sources();
  Result<std::string> sink_monitor(const std::string& sink_name);

 private:
  PulseConnection() = default;
  Status wait_operation(pa_operation* op, const char* call);
  pa_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace brindle::audio
