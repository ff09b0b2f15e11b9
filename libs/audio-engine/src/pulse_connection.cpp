/*
 * Talks to the PulseAudio server from the calling thread by turning its asynchronous requests into
 * blocking calls. Each query starts an operation whose callback fills a struct on the caller's
 * stack, and the main loop is run until that operation ends. Callbacks are dispatched only while
 * the loop is being run here, so results need no lock, but the connection has to be pumped for
 * streams to move on. Failures carry the name of the call and PulseAudio's error text.
 */
#include "pulse_connection.hpp"

#include <fmt/format.h>

namespace brindle::audio {

namespace {

PulseSource read_source(const pa_source_info* info) {
  PulseSource s;
  s.name = info->name ? info->name : "";
  s.description = info->description ? info->description : "";
  // An ordinary source has the invalid index here; any valid index marks the source as the monitor
  // of that sink.
  s.is_monitor = info->monitor_of_sink != PA_INVALID_INDEX;
  // A source without an active port counts as available, as does one whose port cannot tell.
  s.unavailable = info->active_port && info->active_port->available == PA_PORT_AVAILABLE_NO;
  s.spec = info->sample_spec;
  s.map = info->channel_map;
  return s;
}

struct SourceQuery {
  std::vector<PulseSource> found;
  int error_code = 0;  // set when the server answered with an error
};

// Called once per source with eol at 0, then a last time with a positive eol at the end of the
// list or a negative one on an error. The strings in info last only for the call, so read_source
// copies them.
void on_source(pa_context* c, const pa_source_info* info, int eol, void* userdata) {
  auto* q = static_cast<SourceQuery*>(userdata);
  if (eol < 0) {
    q->error_code = pa_context_errno(c);
  } else if (eol == 0 && info) {
    q->found.push_back(read_source(info));
  }
}

}  // namespace

std::string pulse_error_text(const char* call, int code) {
  return fmt::format("{}: {} (code {})", call, pa_strerror(code), code);
}

Result<std::shared_ptr<PulseConnection>> PulseConnection::connect(std::chrono::milliseconds timeout) {
  // Owned from the start, so that each early return below also frees the loop and context made so
  // far.
  std::shared_ptr<PulseConnection> c(new PulseConnection());
  c->mainloop_ = pa_mainloop_new();
  if (!c->mainloop_) return fail("pa_mainloop_new failed");
  c->context_ = pa_context_new(pa_mainloop_get_api(c->mainloop_), "brindle");
  if (!c->context_) return fail("pa_context_new failed");
  // Never start a sound server of our own: a missing server is an error the caller handles.
  if (pa_context_connect(c->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail(c->context_error("pa_context_connect"));
  pa_context* ctx = c->context_;
  // Only READY ends the wait well. A refused connection goes to FAILED, which run_until notices by
  // itself, so the error comes back without waiting for the time limit.
  BRINDLE_TRYV(c->run_until([ctx] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; }, "pa_context_connect",
                            timeout));
  return c;
}

PulseConnection::~PulseConnection() {
  // The context works through the loop's API, so it goes first. Either pointer can still be null
  // when connect gave up early.
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (mainloop_) pa_mainloop_free(mainloop_);
}

bool PulseConnection::context_ok() const {
  pa_context_state_t st = pa_context_get_state(context_);
  return st != PA_CONTEXT_FAILED && st != PA_CONTEXT_TERMINATED;
}

Error PulseConnection::context_error(const char* call) const {
  return Error(pulse_error_text(call, pa_context_errno(context_)));
}

Status PulseConnection::pump() {
  // The bound keeps a steady flow of events from holding the caller here; what is left waits for
  // the next pump.
  for (int i = 0; i < 1000; ++i) {
    int r = pa_mainloop_iterate(mainloop_, 0, nullptr);
    if (r < 0) return fail("pa_mainloop_iterate failed");
    if (r == 0) break;
  }
  if (!context_ok()) return fail(context_error("pa_context"));
  return {};
}

Status PulseConnection::run_until(const std::function<bool()>& done, const char* call,
                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the context and the deadline, so something that is already done
  // succeeds even with no time left.
  while (!done()) {
    if (!context_ok()) return fail(context_error(call));
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(pulse_error_text(call, PA_ERR_TIMEOUT));
    // Each wait lasts at most 100 ms: with 250 ms left it polls for up to 100 ms, then checks
    // everything again. The cap also keeps the value within an int for long limits.
    if (pa_mainloop_prepare(mainloop_, int(std::min<std::int64_t>(left.count(), 100000))) < 0 ||
        pa_mainloop_poll(mainloop_) < 0 || pa_mainloop_dispatch(mainloop_) < 0)
      return fail(fmt::format("{}: main loop failed", call));
  }
  return {};
}

Status PulseConnection::wait_operation(pa_operation* op, const char* call) {
  // A request that could not even be sent gives a null operation, with the reason in the context.
  if (!op) return fail(context_error(call));
  auto st = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, call);
  // The callback's userdata lives in the caller's frame: an operation given up on (a time-out, a
  // failed loop) must never call it with a reply that arrives later.
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
  return st;
}

Result<PulseServerDefaults> PulseConnection::server_defaults() {
  PulseServerDefaults d;
  auto cb = [](pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<PulseServerDefaults*>(userdata);
    if (!info) return;
    out->default_source = info->default_source_name ? info->default_source_name : "";
    out->default_sink = info->default_sink_name ? info->default_sink_name : "";
  };
  BRINDLE_TRYV(wait_operation(pa_context_get_server_info(context_, cb, &d), "pa_context_get_server_info"));
  return d;
}

Result<std::optional<PulseSource>> PulseConnection::source_by_name(const std::string& name) {
  SourceQuery q;
  BRINDLE_TRYV(wait_operation(pa_context_get_source_info_by_name(context_, name.c_str(), on_source, &q),
                              "pa_context_get_source_info_by_name"));
  if (q.found.empty()) {
    // An unknown name is a valid answer, an empty optional, and not a failure of the query.
    if (q.error_code == PA_ERR_NOENTITY) return std::optional<PulseSource>();
    return fail(pulse_error_text("pa_context_get_source_info_by_name", q.error_code));
  }
  return std::optional<PulseSource>(std::move(q.found.front()));
}

Result<std::vector<PulseSource>> PulseConnection::sources() {
  SourceQuery q;
  BRINDLE_TRYV(wait_operation(pa_context_get_source_info_list(context_, on_source, &q),
                              "pa_context_get_source_info_list"));
  if (q.error_code != 0) return fail(pulse_error_text("pa_context_get_source_info_list", q.error_code));
  return std::move(q.found);
}

Result<std::string> PulseConnection::sink_monitor(const std::string& sink_name) {
  struct Query {
    std::optional<std::string> monitor;
  } q;
  auto cb = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
    if (eol != 0 || !info) return;
    static_cast<Query*>(userdata)->monitor = info->monitor_source_name ? info->monitor_source_name : "";
  };
  BRINDLE_TRYV(wait_operation(pa_context_get_sink_info_by_name(context_, sink_name.c_str(), cb, &q),
                              "pa_context_get_sink_info_by_name"));
  if (!q.monitor || q.monitor->empty()) return fail(context_error("pa_context_get_sink_info_by_name"));
  return *q.monitor;
}

}  // namespace brindle::audio
