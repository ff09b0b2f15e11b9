/*
 * Watches the server's default source and sink on a PulseAudio thread and calls back when either
 * changes. A context subscribes to server changes, and each change event asks for the current
 * defaults, which are compared with the last known ones. When the context fails, a timer replaces
 * it, so the watch outlives a server that is missing or restarts. After start, the context, timer
 * and known names are touched only on the loop thread, until the destructor has stopped it.
 */
#include "pulse_watch.hpp"

#include <pulse/pulseaudio.h>

#include <optional>
#include <string>

namespace brindle::audio {

namespace {

constexpr pa_usec_t kRetryUsec = 500 * 1000;

class PulseWatch final : public DeviceSubscription {
 public:
  explicit PulseWatch(DefaultDeviceCallback callback) : callback_(std::move(callback)) {}

  Status start() {
    mainloop_ = pa_threaded_mainloop_new();
    if (!mainloop_) return fail("pa_threaded_mainloop_new failed");
    pa_threaded_mainloop_set_name(mainloop_, "pulse-watch");
    api_ = pa_threaded_mainloop_get_api(mainloop_);
    pa_threaded_mainloop_lock(mainloop_);
    connect_context();
    pa_threaded_mainloop_unlock(mainloop_);
    // Failing to reach the server does not fail the start, since the retry timer keeps trying;
    // only a missing loop or thread does.
    if (pa_threaded_mainloop_start(mainloop_) < 0) return fail("pa_threaded_mainloop_start failed");
    return {};
  }

  ~PulseWatch() override {
    if (!mainloop_) return;
    // Stopping waits for the loop thread to end, so it comes first and without the lock held.
    // After it no callback can run while the rest is taken down.
    pa_threaded_mainloop_stop(mainloop_);
    drop_context();
    if (retry_) api_->time_free(retry_);
    pa_threaded_mainloop_free(mainloop_);
  }

 private:
  // Runs on the loop thread (or under its lock).
  void connect_context() {
    context_ = pa_context_new(api_, "brindle device watcher");
    if (!context_) {
      schedule_retry();
      return;
    }
    pa_context_set_state_callback(context_, on_state, this);
    pa_context_set_subscribe_callback(context_, on_event, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      drop_context();
      schedule_retry();
    }
  }

  void drop_context() {
    if (!context_) return;
    // Disconnecting moves the context to TERMINATED, which would call on_state and schedule
    // another retry, so the callbacks are removed beforehand.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }

  void schedule_retry() {
    struct timeval tv;
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, kRetryUsec);
    // One timer serves all retries: a second failure before it fires moves its time instead of
    // adding another reconnect.
    if (retry_) {
      api_->time_restart(retry_, &tv);
    } else {
      retry_ = api_->time_new(api_, &tv, on_retry, this);
    }
  }

  static void on_retry(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<PulseWatch*>(userdata);
    self->drop_context();
    self->connect_context();
  }

  static void on_state(pa_context* c, void* userdata) {
    auto* self = static_cast<PulseWatch*>(userdata);
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        pa_operation_unref(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
        // Gives the first answer its baseline, and after a reconnect finds changes made while no
        // context was there to report them.
        self->query_defaults();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        // The context cannot be freed inside its own callback: the retry timer replaces it.
        self->schedule_retry();
        break;
      default: break;
    }
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_CHANGE)
      static_cast<PulseWatch*>(userdata)->query_defaults();
  }

  void query_defaults() {
    pa_operation* op = pa_context_get_server_info(context_, on_server_info, this);
    // This drops only our reference; the request goes on and its reply still reaches
    // on_server_info.
    if (op) pa_operation_unref(op);
  }

  static void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    if (!info) return;
    static_cast<PulseWatch*>(userdata)->compare(info->default_source_name ? info->default_source_name : "",
                                               info->default_sink_name ? info->default_sink_name : "");
  }

  // The server has one default source and one default sink, each standing for every role.
  // The first answer after a reconnect is compared with what was known before the loss.
  void compare(const std::string& source, const std::string& sink) {
    const bool first = !known_source_;
    // With source A and sink X known, an answer of B and X reports Capture once for each of the
    // three roles and Render not at all. The very first answer only sets the baseline.
    const bool source_changed = !first && *known_source_ != source;
    const bool sink_changed = !first && *known_sink_ != sink;
    known_source_ = source;
    known_sink_ = sink;
    for (DeviceRole role : {DeviceRole::Console, DeviceRole::Multimedia, DeviceRole::Communications}) {
      // An exception must never unwind through the sound server's library.
      try {
        if (source_changed) callback_(DataFlow::Capture, role);
        if (sink_changed) callback_(DataFlow::Render, role);
      } catch (...) {
      }
    }
  }

  DefaultDeviceCallback callback_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_mainloop_api* api_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* retry_ = nullptr;
  // Set together with known_sink_, so compare tests only this one before reading both.
  std::optional<std::string> known_source_;
  std::optional<std::string> known_sink_;
};

}  // namespace

Result<std::unique_ptr<DeviceSubscription>> start_pulse_watch(DefaultDeviceCallback callback) {
  auto watch = std::make_unique<PulseWatch>(std::move(callback));
  BRINDLE_TRYV(watch->start());
  return std::unique_ptr<DeviceSubscription>(std::move(watch));
}

}  // namespace brindle::audio
