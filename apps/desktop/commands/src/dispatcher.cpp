/*
 * Finds a call's table row and registered body and runs it along one of three paths chosen by the
 * row's class. A synchronous command is read, run and answered on the calling thread. A task
 * travels in a shared frame: a runtime thread checks the state, reads the arguments and runs the
 * own steps, a pool worker runs the body, and an after-step goes back to a runtime thread. An
 * update command gets its own thread. Work that needs the bodies holds a share of Impl, so Impl
 * can outlive the Dispatcher.
 */
#include "brindle/commands/dispatcher.hpp"

#include <atomic>
#include <exception>
#include <utility>

namespace brindle::app {
namespace {

// Rethrows to get the exception's type back. Something thrown that is not a std::exception carries
// no text to read, so it gets fixed words.
std::string describe_exception(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(std::move(thrown));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string panicked_text(std::string_view prefix, std::exception_ptr thrown) {
  return std::string(prefix) + "task panicked: " + describe_exception(std::move(thrown));
}

// With the prefix "auth_claim: " this gives "auth_claim: task cancelled".
std::string cancelled_text(std::string_view prefix) { return std::string(prefix) + "task cancelled"; }

// Looks only at the member the row's class uses. A task row registered with just a `sync` body
// counts as having none, and invoke then returns false.
bool has_body(const CommandRow& row, const CommandBody& body) {
  switch (row.cls) {
    case CommandClass::sync: return static_cast<bool>(body.sync);
    case CommandClass::task: return static_cast<bool>(body.task);
    case CommandClass::update: return static_cast<bool>(body.update);
  }
  return false;
}

// A task's reply channel and call, shared by the steps on their way between threads.
struct TaskFrame {
  const CommandRow* row;
  // Points into Impl's map, so whoever uses it must also hold Impl; the task and body lambdas do
  // so through `self`.
  const CommandBody* body;
  CommandArgs args;
  // Filled in stages: state and handle on the calling thread, arguments on a runtime thread, then
  // used by the worker. Each stage ends before the next is handed over, so no lock is needed.
  CommandCall call;
  std::shared_ptr<CommandReply> reply;
};

// The refusals this layer makes itself before a body starts.
Status layer_own_steps(const CommandRow& row, const CommandCall& call) {
  // Index 3 is `requestId` in the row's list. A zero is refused here, before a worker is taken up.
  if (row.name == "get_recording_waveform" && std::get<std::uint64_t>(call.args.at(3)) == 0)
    return fail("waveform request id must be non-zero");
  return {};
}

}  // namespace

std::string not_managed_text(std::string_view command) {
  return "application state is not ready for command " + std::string(command);
}

std::string not_found_text(std::string_view command) { return "command " + std::string(command) + " not found"; }

struct Dispatcher::Impl : std::enable_shared_from_this<Impl> {
  // Not changed after construction, so threads read it without a lock and references into it stay
  // valid.
  CommandBodies bodies;
  // Must stay declared before `pool` and `runtime`: members are built in declaration order and
  // both are built from it.
  RuntimeOptions options;
  BlockingPool pool;
  RuntimeThreads runtime;
  std::atomic<bool> shut{false};
  std::atomic<std::uint64_t> next_update{1};

  Impl(CommandBodies b, RuntimeOptions o)
      : bodies(std::move(b)), options(with_starter(std::move(o))), pool(options), runtime(options) {}

  // Fills in the default starter once, so that the pool, the runtime threads and start_update
  // share one starter and start_update can call it without checking for an empty function.
  static RuntimeOptions with_starter(RuntimeOptions o) {
    if (!o.start_thread) o.start_thread = default_thread_starter();
    return o;
  }

  void run_sync(CommandHost& host, const CommandRow& row, const CommandBody& body, CommandRequest& request) {
    CommandCall call;
    call.row = &row;
    if (row.takes == CommandTakes::state) {
      call.state = host.managed_state();
      // The state is checked before the arguments, so a missing state is the error reported even
      // when the arguments are bad too.
      if (!call.state) return request.reply->reject(not_managed_text(row.name));
    } else {
      call.package_version = host.package_version();
    }
    auto args = read_command_args(row, request.args);
    if (!args) return request.reply->reject(args.error().format_chain());
    call.args = std::move(*args);
    // A placeholder that is never sent: the body's result replaces it, or the catch returns.
    Result<std::string> result = fail("");
    try {
      result = body.sync(call);
    } catch (...) {
      return request.reply->reject("command `" + std::string(row.name) +
                                   "` failed: " + describe_exception(std::current_exception()));
    }
    if (!result) return request.reply->reject(result.error().format_chain());
    request.reply->resolve(std::move(*result));
  }

  // The host is used only here, on the calling thread; the frame carries what it returned. A null
  // state is not refused yet but in task_steps, so that reply comes from a runtime thread.
  void start_task(CommandHost& host, const CommandRow& row, const CommandBody& body, CommandRequest& request) {
    auto frame = std::make_shared<TaskFrame>(
        TaskFrame{&row, &body, std::move(request.args), CommandCall{}, std::move(request.reply)});
    frame->call.row = &row;
    // Commands that take `app` get the state as well, because their bodies work on it too.
    if (row.takes != CommandTakes::nothing) frame->call.state = host.managed_state();
    if (row.takes == CommandTakes::app) frame->call.app = host.app_handle();
    if (shut) return frame->reply->reject(cancelled_text(row.failure_prefix));
    // The cancel callback needs only the frame, since it reads the row from the constant table and
    // does not touch the bodies.
    bool posted = runtime.post([self = shared_from_this(), frame] { self->task_steps(frame); },
                               [frame] { frame->reply->reject(cancelled_text(frame->row->failure_prefix)); });
    if (!posted) {
      // A refused post means either a shutdown or that no runtime thread exists; the flag tells
      // which text to send.
      frame->reply->reject(shut ? cancelled_text(row.failure_prefix)
                                : std::string(row.failure_prefix) +
                                      "failed to spawn worker thread: no runtime thread could start");
    }
  }

  // On a runtime thread: the state check, the arguments and the own steps, then the hand-over.
  void task_steps(const std::shared_ptr<TaskFrame>& frame) {
    const CommandRow& row = *frame->row;
    try {
      if (row.takes != CommandTakes::nothing && !frame->call.state)
        return frame->reply->reject(not_managed_text(row.name));
      auto args = read_command_args(row, frame->args);
      if (!args) return frame->reply->reject(args.error().format_chain());
      frame->call.args = std::move(*args);
      // The values are typed by now, so the raw payload is not held while the job waits in the
      // queue.
      frame->args = CommandArgs{};
      if (Status own = layer_own_steps(row, frame->call); !own) return frame->reply->reject(own.error().format_chain());
      if (frame->body->own_steps) {
        Status own = frame->body->own_steps(frame->call);
        if (!own) return frame->reply->reject(own.error().format_chain());
      }
    } catch (...) {
      return frame->reply->reject(panicked_text(row.failure_prefix, std::current_exception()));
    }
    Error cause;
    // Once the job is accepted, the reply belongs to it or to its cancel callback. This function
    // answers only for the two refusals, otherwise the call would be answered twice.
    Handover handed = pool.submit([self = shared_from_this(), frame] { self->run_body(frame); },
                                  [frame] { frame->reply->reject(cancelled_text(frame->row->failure_prefix)); },
                                  &cause);
    if (handed == Handover::spawn_failed) {
      frame->reply->reject(std::string(row.failure_prefix) + "failed to spawn worker thread: " + cause.root());
    } else if (handed == Handover::shut_down) {
      frame->reply->reject(cancelled_text(row.failure_prefix));
    }
  }

  // On a blocking worker.
  void run_body(const std::shared_ptr<TaskFrame>& frame) {
    // Shared, because `finish` is copied into both callbacks of post and the copies must see one
    // result.
    auto outcome = std::make_shared<Result<BodyOutcome>>(fail(""));
    try {
      *outcome = frame->body->task(frame->call);
    } catch (...) {
      return frame->reply->reject(panicked_text(frame->row->failure_prefix, std::current_exception()));
    }
    // An after-step goes back to a runtime thread (once the runtime is down the worker runs it
    // rather than lose a finished result); a plain result is answered from here.
    auto finish = [frame, outcome] { finish_task(*frame, *outcome); };
    // `finish` is passed as the step and as its cancellation, so an after-step already queued at
    // shutdown still runs. When post returns false neither copy has run, and the worker finishes
    // here.
    if (!*outcome || !(*outcome)->after || !runtime.post(finish, finish)) finish();
  }

  // The success reply waits for the after-step, so the page is not told of a result that could not
  // be stored. It moves the JSON out and so must run once per outcome.
  static void finish_task(TaskFrame& frame, Result<BodyOutcome>& outcome) {
    try {
      if (!outcome) return frame.reply->reject(outcome.error().format_chain());
      if (outcome->after) {
        Status stored = outcome->after();
        if (!stored) return frame.reply->reject(stored.error().format_chain());
      }
      frame.reply->resolve(std::move(outcome->json));
    } catch (...) {
      frame.reply->reject(panicked_text(frame.row->failure_prefix, std::current_exception()));
    }
  }

  // Does not read the call's arguments. The reply is kept in a local because both the thread and
  // the failed-start path need it.
  void start_update(CommandHost& host, const CommandRow& row, const CommandBody& body, CommandRequest& request) {
    auto reply = std::move(request.reply);
    if (shut) return reply->reject(cancelled_text(row.failure_prefix));
    CommandCall call;
    call.row = &row;
    call.app = host.app_handle();
    call.package_version = host.package_version();
    auto shared_call = std::make_shared<CommandCall>(std::move(call));
    std::string name = "update-" + std::to_string(next_update++);
    // `self` keeps Impl alive, and with it the map entry `body` refers to, for as long as the
    // thread runs.
    Status started = options.start_thread(std::move(name), [self = shared_from_this(), &body, shared_call, reply] {
      try {
        auto result = body.update(*shared_call);
        if (!result) return reply->reject(result.error().format_chain());
        // An empty optional sends no reply at all, which is how a successful install ends.
        if (*result) reply->resolve(std::move(**result));
      } catch (...) {
        reply->reject(panicked_text(shared_call->row->failure_prefix, std::current_exception()));
      }
    });
    if (!started) reply->reject("failed to spawn update thread: " + started.error().root());
  }
};

Dispatcher::Dispatcher(CommandBodies bodies, RuntimeOptions options)
    : impl_(std::make_shared<Impl>(std::move(bodies), std::move(options))) {}

// Waiting tasks are answered as cancelled; bodies already running go on with their own share of
// Impl.
Dispatcher::~Dispatcher() { shutdown(); }

bool Dispatcher::invoke(CommandHost& host, CommandRequest request) {
  const CommandRow* row = find_command(request.name);
  if (!row) return false;
  auto found = impl_->bodies.find(row->name);
  if (found == impl_->bodies.end() || !has_body(*row, found->second)) return false;
  const CommandBody& body = found->second;
  switch (row->cls) {
    case CommandClass::sync: impl_->run_sync(host, *row, body, request); break;
    case CommandClass::task: impl_->start_task(host, *row, body, request); break;
    case CommandClass::update: impl_->start_update(host, *row, body, request); break;
  }
  return true;
}

// The flag goes up first, so a post refused from here on is reported as cancelled and not as a
// missing thread. A task step still running when the pool closes gets shut_down from submit and
// answers the same text. Synchronous commands do not look at the flag.
void Dispatcher::shutdown() {
  impl_->shut = true;
  impl_->pool.shutdown();
  impl_->runtime.shutdown();
}

BlockingPool& Dispatcher::pool() { return impl_->pool; }

namespace {
// The first caller builds it; the language makes other threads that arrive meanwhile wait for the
// finished object.
Dispatcher& product_dispatcher() {
  // Never destroyed: bodies still running at exit keep using it.
  static Dispatcher* dispatcher = new Dispatcher(product_bodies());
  return *dispatcher;
}
}  // namespace

bool invoke_handler(CommandHost& host, CommandRequest request) {
  return product_dispatcher().invoke(host, std::move(request));
}

void shutdown_commands() { product_dispatcher().shutdown(); }

}  // namespace brindle::app
