#pragma once
// The one handler of the page's calls: matches the name against the command table, runs the
// synchronous commands on the calling thread and starts the others as tasks, and answers every
// call it handles exactly once.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/app/app_handle.hpp"
#include "brindle/app/app_state.hpp"
#include "brindle/commands/command_table.hpp"
#include "brindle/commands/task_runtime.hpp"

namespace brindle::app {

// The reply of one call, implemented by the shell: callable from any thread, the first answer
// counts.
class CommandReply {
 public:
  virtual ~CommandReply() = default;
  virtual void resolve(std::string result_json) = 0;
  virtual void reject(std::string error_text) = 0;
};

// What the shell gives the command layer.
class CommandHost {
 public:
  virtual ~CommandHost() = default;
  // The managed AppState; null while none is registered.
  virtual std::shared_ptr<AppState> managed_state() = 0;
  // The application handle moved into the bodies of the commands that take `app`.
  virtual std::shared_ptr<AppHandle> app_handle() = 0;
  // The package version ("0.1.13").
  virtual std::string package_version() = 0;
};

// The shell's own texts.
std::string not_managed_text(std::string_view command);  // "application state is not ready for command {name}"
std::string not_found_text(std::string_view command);    // "command {name} not found"

struct CommandRequest {
  std::string name;
  CommandArgs args;
  std::shared_ptr<CommandReply> reply;
};

// What a body receives: the invocation's state and handle (as the row takes them), the
// arguments in the row's order, and whatever the task's own steps add after them.
struct CommandCall {
  const CommandRow* row = nullptr;
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> app;
  std::string package_version;
  std::vector<ArgValue> args;

  template <class V>
  V& arg(std::size_t index) {
    return std::get<V>(args.at(index));
  }
};

// A task body's result: its JSON text and an optional after-step, run on a runtime thread once
// the body has returned; an after-step's error is the reply instead of the result.
struct BodyOutcome {
  std::string json;
  std::function<Status()> after;
};

using SyncBody = std::function<Result<std::string>(CommandCall&)>;
using OwnSteps = std::function<Status(CommandCall&)>;
using TaskBody = std::function<Result<BodyOutcome>(CommandCall&)>;
// None: nothing is answered (a successful install, after which the program restarts).
using UpdateBody = std::function<Result<std::optional<std::string>>(CommandCall&)>;

// One command's code. Which member counts follows the row's class; `own_steps` only for tasks.
struct CommandBody {
  SyncBody sync;
  OwnSteps own_steps;
  TaskBody task;
  UpdateBody update;
};
// Bodies by command name; a name with no body registered is not handled.
using CommandBodies = std::map<std::string, CommandBody, std::less<>>;

// Every body the program has, registered by the modules that own them (product_bodies.cpp).
CommandBodies product_bodies();

class Dispatcher {
 public:
  explicit Dispatcher(CommandBodies bodies, RuntimeOptions options = {});
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is one of the commands and has a body: the call was answered or handed
  // to a task that answers it. False: no reply, nothing touched.
  bool invoke(CommandHost& host, CommandRequest request);
  // The runtime takes no more work: queued bodies and later task calls are answered
  // "{prefix}task cancelled"; running bodies are not waited for.
  void shutdown();

  BlockingPool& pool();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// The program's dispatcher over product_bodies(), made on first use and never destroyed.
bool invoke_handler(CommandHost& host, CommandRequest request);
void shutdown_commands();

}  // namespace brindle::app
