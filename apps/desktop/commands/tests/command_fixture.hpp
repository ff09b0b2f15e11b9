#pragma once
// A stand-in shell for the dispatcher: a host with a chosen state and version, replies that
// record every answer with the thread it came from, and stub bodies for every command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brindle/commands/dispatcher.hpp"

namespace commands_test {

using namespace brindle;
using namespace brindle::app;

struct Answer {
  bool ok = false;
  std::string text;
  std::thread::id thread;
  std::string thread_name;
};

std::string current_thread_name();

class RecordingReply : public CommandReply {
 public:
  void resolve(std::string json) override { record(true, std::move(json)); }
  void reject(std::string text) override { record(false, std::move(text)); }
  // The first answer, waiting up to `limit`; none when nothing came.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  std::size_t count() const;

 private:
  void record(bool ok, std::string text);
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

class StandInHost : public CommandHost {
 public:
  std::shared_ptr<AppState> managed_state() override { return state; }
  std::shared_ptr<AppHandle> app_handle() override { return handle; }
  std::string package_version() override { return "0.1.13"; }
  std::shared_ptr<AppState> state;
  std::shared_ptr<AppHandle> handle;
};

// One call: whether it was handled, the reply, and whether the reply came before invoke returned.
struct CallResult {
  bool handled = false;
  bool answered_before_return = false;
  std::optional<Answer> answer;
  std::size_t replies = 0;
};
CallResult call(Dispatcher& d, CommandHost& host, const std::string& name, const std::string& args_json,
                std::chrono::milliseconds wait = std::chrono::seconds(30));

// What a stub saw of its call.
struct StubRun {
  std::string name;
  std::vector<ArgValue> args;
  std::string thread_name;
};

// Stub bodies for all 47 commands; each records its run, then does what `behaviour` says
// (default: answers "null").
class Stubs {
 public:
  using Behaviour = std::function<Result<std::string>(CommandCall&)>;
  explicit Stubs(Behaviour behaviour = {});
  CommandBodies bodies();
  std::vector<StubRun> runs() const;
  std::size_t runs_of(const std::string& name) const;
  void clear();

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<StubRun>> runs_ = std::make_shared<std::vector<StubRun>>();
  Behaviour behaviour_;
};

// A gate the tests open once.
class Latch {
 public:
  void open();
  void wait();
  bool is_open() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Valid arguments for every command, as the page would send them.
std::string valid_args(const CommandRow& row);
// Threads of this process now (from /proc/self/task).
std::size_t thread_count();

}  // namespace commands_test
