#include "brindle/audio/pulse_backend.hpp"

#include <fmt/format.h>

#include <deque>

#include "brindle/clock.hpp"
#include "pulse_connection.hpp"
#include "pulse_format.hpp"
#include "pulse_watch.hpp"

namespace brindle::audio {

namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(5000);
constexpr pa_usec_t kBufferUsec = 200 * 1000;   // the device buffer
constexpr pa_usec_t kFragmentUsec = 10 * 1000;  // one poll period

class PulseCaptureStream final : public CaptureStream {
 public:
  PulseCaptureStream(std::shared_ptr<PulseConnection> connection, pa_stream* stream, MixFormat format)
      : connection_(std::move(connection)), stream_(stream), format_(format) {}
  ~PulseCaptureStream() override {
    if (!disconnected_) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  MixFormat mix_format() const override { return format_; }

  Status start() override { return check_state("pa_stream_connect_record"); }

  // A packet is everything that is ready and contiguous: the server hands its data over in
  // pieces of arbitrary size (often a few frames), which are joined so that the pipeline gets one
  // chunk per poll rather than one per piece. A hole (data the server does not have) is a silent
  // packet of its own.
  Result<std::optional<CapturePacket>> next_packet() override {
    BRINDLE_TRYV(connection_->pump());
    BRINDLE_TRYV(check_state("pa_stream_peek"));
    buffer_.swap(carry_);  // a partial frame left from the last packet
    carry_.clear();
    std::size_t hole = 0;
    for (;;) {
      if (pa_stream_readable_size(stream_) == 0) break;
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream_, &data, &bytes) < 0) return fail(connection_->context_error("pa_stream_peek"));
      if (bytes == 0) break;
      if (!data && buffer_.size() >= format_.bytes_per_frame) break;  // the hole comes as the next packet
      if (!data) hole = bytes;
      else buffer_.insert(buffer_.end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + bytes);
      if (pa_stream_drop(stream_) < 0) return fail(connection_->context_error("pa_stream_drop"));
      if (hole) break;
    }
    if (hole) buffer_.clear();  // a partial frame before a hole cannot be completed
    const std::size_t bytes = hole ? hole : buffer_.size();
    if (!hole) carry_.assign(buffer_.begin() + std::ptrdiff_t(bytes - bytes % format_.bytes_per_frame), buffer_.end());
    if (bytes < format_.bytes_per_frame) return std::optional<CapturePacket>();
    CapturePacket p;
    p.frames = std::uint32_t(bytes / format_.bytes_per_frame);
    p.silent = hole != 0;
    if (!p.silent) p.data = {buffer_.data(), std::size_t(p.frames) * format_.bytes_per_frame};
    // PulseAudio tells a record stream nothing of data its server dropped (the overflow callback
    // is for playback streams only), so no packet is marked as following a loss. Such a loss still
    // ends up as silence: the packet times below catch up within their one-second window, and the
    // track's clock correction fills the gap.
    p.timestamp_ns = first_frame_time(p.frames);
    return std::optional<CapturePacket>(p);
  }

  Status release_packet() override { return {}; }

  Status stop() override {
    // A stream the server has killed (its device went away) did not stop cleanly.
    BRINDLE_TRYV(connection_->pump());
    BRINDLE_TRYV(check_state("pa_stream_disconnect"));
    disconnected_ = true;
    if (pa_stream_disconnect(stream_) < 0) return fail(connection_->context_error("pa_stream_disconnect"));
    return {};
  }

 private:
  Status check_state(const char* call) {
    pa_stream_state_t st = pa_stream_get_state(stream_);
    if (st == PA_STREAM_READY) return {};
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) {
      int code = pa_context_errno(connection_->context());
      if (code == 0) code = PA_ERR_KILLED;
      return fail(fmt::format("{}: stream ended by the server: {}", call, pulse_error_text("pa_stream", code)));
    }
    return fail(fmt::format("{}: stream not ready", call));
  }

  // The server gives no time per packet: a packet's first frame was captured the stream's
  // latency before now. The latency the server reports is not usable for this: on a monitor it
  // starts hundreds of milliseconds too high and takes a second or more to come down, which
  // would stamp the first second of a track far too early. So the latency is measured instead:
  // every packet shows that the frames up to its end existed by the time it was read, which
  // bounds the stream's start from above; the tightest bound of the last second, plus the frames
  // before a packet, is its time. The window follows a device clock that drifts from ours, and
  // forgets the bounds from before a loss of data within its length.
  std::uint64_t first_frame_time(std::uint32_t frames) {
    constexpr std::int64_t kWindowNs = 1'000'000'000;
    const std::int64_t now = qpc_now_ns();
    const auto frames_ns = [this](std::uint64_t n) {
      return std::int64_t((unsigned __int128)n * 1'000'000'000u / format_.sample_rate);
    };
    const std::int64_t bound = now - frames_ns(frames_read_ + frames);
    while (!bounds_.empty() && bounds_.back().second >= bound) bounds_.pop_back();
    bounds_.emplace_back(now, bound);
    while (bounds_.front().first < now - kWindowNs) bounds_.pop_front();
    const std::int64_t t = bounds_.front().second + frames_ns(frames_read_);
    frames_read_ += frames;
    return t > 0 ? std::uint64_t(t) : 1;
  }

  std::shared_ptr<PulseConnection> connection_;
  pa_stream* stream_;
  MixFormat format_;
  std::vector<std::uint8_t> buffer_;  // the packet being handed out
  std::vector<std::uint8_t> carry_;
  bool disconnected_ = false;
  std::uint64_t frames_read_ = 0;
  // (read at, bound on the stream's start), the bounds increasing: the front is the tightest.
  std::deque<std::pair<std::int64_t, std::int64_t>> bounds_;
};

class PulseSession final : public DeviceSession {
 public:
  explicit PulseSession(std::shared_ptr<PulseConnection> c) : c_(std::move(c)) {}

  Result<std::string> default_capture_endpoint() override {
    auto defaults = BRINDLE_TRY(c_->server_defaults());
    if (defaults.default_source.empty()) return fail("no default capture device");
    auto source = BRINDLE_TRY(c_->source_by_name(defaults.default_source));
    if (!source) return fail(fmt::format("default capture device {} not found", defaults.default_source));
    if (source->is_monitor)
      return fail(fmt::format("no capture device: the default source {} is a monitor of an output",
                              defaults.default_source));
    return source->name;
  }

  bool capture_endpoint_exists(const std::string& id) override {
    auto source = c_->source_by_name(id);
    return source && *source && !(*source)->is_monitor;
  }

  Result<std::string> default_loopback_endpoint() override {
    auto defaults = BRINDLE_TRY(c_->server_defaults());
    if (defaults.default_sink.empty()) return fail("no default output device");
    return c_->sink_monitor(defaults.default_sink);
  }

  Result<std::vector<Result<EndpointInfo>>> list_capture_endpoints() override {
    auto sources = BRINDLE_TRY(c_->sources());
    std::vector<Result<EndpointInfo>> out;
    for (auto& s : sources) {
      if (s.is_monitor || s.unavailable) continue;
      out.push_back(EndpointInfo{s.name, s.description.empty() ? std::nullopt : std::optional(s.description)});
    }
    return out;
  }

  Result<std::unique_ptr<CaptureStream>> open_stream(const std::string& endpoint_id) override {
    auto source = BRINDLE_TRY(c_->source_by_name(endpoint_id));
    if (!source) return fail(pulse_error_text("pa_context_get_source_info_by_name", PA_ERR_NOENTITY));
    pa_sample_spec spec = source->spec;
    if (detect_sample_format(spec.format) == SampleFormat::Unsupported) spec.format = PA_SAMPLE_FLOAT32LE;
    pa_channel_map map = source->map;
    if (!pa_channel_map_valid(&map) || map.channels != spec.channels)
      pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    pa_stream* s = pa_stream_new(c_->context(), "brindle capture", &spec, &map);
    if (!s) return fail(c_->context_error("pa_stream_new"));
    pa_buffer_attr attr;
    attr.maxlength = std::uint32_t(pa_usec_to_bytes(kBufferUsec, &spec));
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(kFragmentUsec, &spec));
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    // By explicit name and not movable: a device that goes away fails the stream instead of
    // silently recording another one.
    auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(s, endpoint_id.c_str(), &attr, flags) < 0) {
      Error e = c_->context_error("pa_stream_connect_record");
      pa_stream_unref(s);
      return fail(std::move(e));
    }
    auto ready = c_->run_until(
        [s] {
          pa_stream_state_t st = pa_stream_get_state(s);
          return st == PA_STREAM_READY || st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED;
        },
        "pa_stream_connect_record");
    if (!ready || pa_stream_get_state(s) != PA_STREAM_READY) {
      Error e = ready ? c_->context_error("pa_stream_connect_record") : std::move(ready).error();
      pa_stream_disconnect(s);
      pa_stream_unref(s);
      return fail(std::move(e));
    }
    const pa_sample_spec* actual = pa_stream_get_sample_spec(s);
    MixFormat format;
    format.sample_rate = actual->rate;
    format.channels = actual->channels;
    format.bytes_per_frame = std::uint32_t(pa_frame_size(actual));
    format.format = detect_sample_format(actual->format);
    return std::unique_ptr<CaptureStream>(new PulseCaptureStream(c_, s, format));
  }

 private:
  std::shared_ptr<PulseConnection> c_;
};

class PulseBackend final : public AudioBackend {
 public:
  Result<std::unique_ptr<DeviceSession>> connect() override {
    auto c = BRINDLE_TRY(PulseConnection::connect(kConnectTimeout));
    return std::unique_ptr<DeviceSession>(new PulseSession(std::move(c)));
  }

  Result<std::unique_ptr<DeviceSubscription>> subscribe_default_changes(DefaultDeviceCallback callback) override {
    return start_pulse_watch(std::move(callback));
  }
};

}  // namespace

std::shared_ptr<AudioBackend> pulse_backend() {
  static const std::shared_ptr<AudioBackend> backend = std::make_shared<PulseBackend>();
  return backend;
}

}  // namespace brindle::audio
