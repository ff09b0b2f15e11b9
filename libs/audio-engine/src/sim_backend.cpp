/*
 * Plays scripted capture devices from memory in place of a sound server. The SimBackend setters
 * fill one mutex-guarded State, which the sessions share and the subscriptions refer to weakly. A
 * session's open_stream takes an attempt from that state and gives it to a new stream, which then
 * runs without the lock. Scripts and errors therefore have to be set before the connect or open
 * they are meant for.
 */
#include "brindle/audio/sim_backend.hpp"

#include <algorithm>
#include <cstring>
#include <list>

#include "brindle/clock.hpp"

namespace brindle::audio {

// Sessions own this jointly with the backend, so a session goes on working after its backend is
// gone. Readers and writers take the mutex first.
struct SimBackend::State {
  mutable std::mutex mutex;
  std::vector<Result<EndpointInfo>> endpoints;
  Result<std::string> default_capture = std::string("sim.mic");
  Result<std::string> loopback = std::string("sim.loopback");
  std::optional<std::string> connect_error;
  std::optional<std::string> list_error;
  // An attempt here is used up by one open, while an entry in fallbacks serves any number of them.
  std::map<std::string, std::deque<SimAttempt>> scripts;
  std::map<std::string, SimAttempt> fallbacks;
  std::vector<std::string> opened;
  std::list<std::pair<int, DefaultDeviceCallback>> subscribers;
  int next_subscriber = 0;
};

SimPacket sim_f32_packet(const std::vector<float>& interleaved, std::uint16_t channels) {
  SimPacket p;
  p.bytes.resize(interleaved.size() * 4);
  std::memcpy(p.bytes.data(), interleaved.data(), p.bytes.size());
  // A channel count of 0 is taken as 1 to avoid dividing by zero; 960 samples in 2 channels are
  // 480 frames.
  p.frames = std::uint32_t(interleaved.size() / std::max<std::uint16_t>(channels, 1));
  return p;
}

std::function<std::optional<SimPacket>(std::size_t)> sim_steady(std::vector<float> interleaved,
                                                                std::chrono::nanoseconds period,
                                                                std::uint16_t channels, std::size_t count) {
  // Captures by value, so the generator can outlive the arguments. With a period of 10 ms the
  // packets fall due 10, 20 and 30 ms after the stream starts, until count is reached.
  return [=](std::size_t i) -> std::optional<SimPacket> {
    if (i >= count) return std::nullopt;
    SimPacket p = sim_f32_packet(interleaved, channels);
    p.after = period;
    return p;
  };
}

namespace {

// Replays one attempt against the real clock. A packet is fetched from the generator ahead of time
// and held in pending_ until it is due.
class SimStream final : public CaptureStream {
 public:
  explicit SimStream(SimAttempt attempt) : a_(std::move(attempt)) {}
  MixFormat mix_format() const override { return a_.format; }
  Status start() override {
    if (a_.start_error) return fail(*a_.start_error);
    // Due times count from here, so start() has to come before the first next_packet().
    last_due_ = qpc_now_ns();
    return {};
  }
  Result<std::optional<CapturePacket>> next_packet() override {
    // The generator is asked once per packet, however often the caller polls, and not again after
    // it has returned nothing. An attempt without a generator ends at the first poll.
    if (!pending_ && !ended_) {
      if (a_.packets) pending_ = a_.packets(index_++);
      if (pending_) {
        // Counted from the previous due time and not from now, so late polling does not shift the
        // timeline: at a 10 ms period, a first read at 25 ms still leaves the second packet due at
        // 20 ms.
        due_ = last_due_ + pending_->after.count();
      } else {
        ended_ = true;
      }
    }
    if (ended_) {
      // Without a scripted error, an ended stream looks to the caller like a device that has
      // nothing ready.
      if (a_.read_error_at_end) return fail(*a_.read_error_at_end);
      return std::optional<CapturePacket>();
    }
    if (qpc_now_ns() < due_) return std::optional<CapturePacket>();
    // The stream keeps the delivered packet's bytes in current_ until the next delivery replaces
    // them.
    current_ = std::move(*pending_);
    pending_.reset();
    last_due_ = due_;
    CapturePacket p;
    p.frames = current_.frames;
    p.silent = current_.silent;
    p.discontinuity = current_.discontinuity;
    // A silent packet carries only its frame count, and the reader has to supply the zeros.
    if (!p.silent) p.data = current_.bytes;
    // The offset changes the stamp but not the delivery time, which lets a script make a device
    // clock that runs early or late.
    p.timestamp_ns = std::uint64_t(due_ + current_.stamp_offset_ns);
    return std::optional<CapturePacket>(p);
  }
  Status release_packet() override { return {}; }
  Status stop() override {
    if (a_.stop_error) return fail(*a_.stop_error);
    return {};
  }

 private:
  SimAttempt a_;
  std::size_t index_ = 0;
  std::optional<SimPacket> pending_;
  SimPacket current_;
  std::int64_t last_due_ = 0;
  std::int64_t due_ = 0;
  bool ended_ = false;
};

}  // namespace

class SimSession final : public DeviceSession {
 public:
  explicit SimSession(std::shared_ptr<SimBackend::State> s) : s_(std::move(s)) {}
  Result<std::string> default_capture_endpoint() override {
    std::lock_guard lock(s_->mutex);
    return s_->default_capture;
  }
  bool capture_endpoint_exists(const std::string& id) override {
    std::lock_guard lock(s_->mutex);
    // List entries that hold an error instead of an endpoint match no id.
    return std::any_of(s_->endpoints.begin(), s_->endpoints.end(),
                       [&](const Result<EndpointInfo>& e) { return e && e->id == id; });
  }
  Result<std::string> default_loopback_endpoint() override {
    std::lock_guard lock(s_->mutex);
    return s_->loopback;
  }
  Result<std::vector<Result<EndpointInfo>>> list_capture_endpoints() override {
    std::lock_guard lock(s_->mutex);
    if (s_->list_error) return fail(*s_->list_error);
    return s_->endpoints;
  }
  Result<std::unique_ptr<CaptureStream>> open_stream(const std::string& endpoint_id) override {
    SimAttempt attempt;
    {
      std::lock_guard lock(s_->mutex);
      // Noted before the outcome is known, so opened() and opened_count() include opens that fail.
      s_->opened.push_back(endpoint_id);
      auto& queue = s_->scripts[endpoint_id];
      // Scripted attempts go first, in order, then the endpoint's fallback. With neither, a
      // default-constructed attempt is used.
      if (!queue.empty()) {
        attempt = std::move(queue.front());
        queue.pop_front();
      } else if (auto f = s_->fallbacks.find(endpoint_id); f != s_->fallbacks.end()) {
        // Copied and not moved, because the fallback must stay there for the next open.
        attempt = f->second;
      }
    }
    if (attempt.open_error) return fail(*attempt.open_error);
    return std::unique_ptr<CaptureStream>(new SimStream(std::move(attempt)));
  }

 private:
  std::shared_ptr<SimBackend::State> s_;
};

namespace {
class SimSubscription final : public DeviceSubscription {
 public:
  SimSubscription(std::weak_ptr<SimBackend::State> s, int id) : s_(std::move(s)), id_(id) {}
  // The weak pointer lets a subscription outlive its backend; there is then no list left to remove
  // it from.
  ~SimSubscription() override {
    if (auto s = s_.lock()) {
      std::lock_guard lock(s->mutex);
      s->subscribers.remove_if([&](const auto& e) { return e.first == id_; });
    }
  }

 private:
  std::weak_ptr<SimBackend::State> s_;
  int id_;
};
}  // namespace

SimBackend::SimBackend() : state_(std::make_shared<State>()) {}

void SimBackend::set_endpoints(std::vector<Result<EndpointInfo>> endpoints) {
  std::lock_guard lock(state_->mutex);
  state_->endpoints = std::move(endpoints);
}
void SimBackend::set_default_capture(Result<std::string> id) {
  std::lock_guard lock(state_->mutex);
  state_->default_capture = std::move(id);
}
void SimBackend::set_loopback(Result<std::string> id) {
  std::lock_guard lock(state_->mutex);
  state_->loopback = std::move(id);
}
void SimBackend::set_connect_error(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->connect_error = std::move(text);
}
void SimBackend::set_list_error(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->list_error = std::move(text);
}
void SimBackend::script(const std::string& endpoint, std::vector<SimAttempt> attempts) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->scripts[endpoint];
  // Appends, so a second call for the same endpoint adds to the attempts still waiting.
  for (auto& a : attempts) queue.push_back(std::move(a));
}
void SimBackend::set_fallback(const std::string& endpoint, SimAttempt attempt) {
  std::lock_guard lock(state_->mutex);
  state_->fallbacks[endpoint] = std::move(attempt);
}
std::vector<std::string> SimBackend::opened() const {
  std::lock_guard lock(state_->mutex);
  return state_->opened;
}
std::size_t SimBackend::opened_count(const std::string& endpoint) const {
  std::lock_guard lock(state_->mutex);
  return std::size_t(std::count(state_->opened.begin(), state_->opened.end(), endpoint));
}

void SimBackend::notify_default_change(DataFlow flow, DeviceRole role) {
  std::vector<DefaultDeviceCallback> callbacks;
  {
    std::lock_guard lock(state_->mutex);
    // Callbacks are copied under the lock and called after it is released. A callback that used
    // the backend while the lock was held would deadlock, since the mutex is not recursive.
    for (auto& [id, cb] : state_->subscribers) callbacks.push_back(cb);
  }
  for (auto& cb : callbacks) cb(flow, role);
}

Result<std::unique_ptr<DeviceSession>> SimBackend::connect() {
  {
    std::lock_guard lock(state_->mutex);
    // The error stays in force for later connects until it is set to nullopt.
    if (state_->connect_error) return fail(*state_->connect_error);
  }
  return std::unique_ptr<DeviceSession>(new SimSession(state_));
}

Result<std::unique_ptr<DeviceSubscription>> SimBackend::subscribe_default_changes(DefaultDeviceCallback callback) {
  std::lock_guard lock(state_->mutex);
  // Ids come from a rising counter, so removing one subscription leaves the others' ids valid.
  int id = state_->next_subscriber++;
  state_->subscribers.emplace_back(id, std::move(callback));
  return std::unique_ptr<DeviceSubscription>(new SimSubscription(state_, id));
}

}  // namespace brindle::audio
