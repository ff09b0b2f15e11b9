/*
 * Drives the dispatcher from a test and records what happened. A call hands over a request with a
 * recording reply and waits for the first answer, while stub bodies note each run before they act.
 * Replies and stub runs are kept behind mutexes because bodies may run on other threads than the
 * test. The latch lets a test hold a body at a chosen point, and the remaining helpers build
 * arguments and count threads.
 */
#include "command_fixture.hpp"

#include <pthread.h>

#include <filesystem>

#include "brindle/app/records_json.hpp"

namespace commands_test {

std::string current_thread_name() {
  // Linux thread names take at most 16 bytes with the terminator, so this buffer is large enough.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

void RecordingReply::record(bool ok, std::string text) {
  {
    std::lock_guard lock(mutex_);
    // Runs on the thread that answers, so the id and name taken here show where the reply came
    // from.
    answers_.push_back(Answer{ok, std::move(text), std::this_thread::get_id(), current_thread_name()});
  }
  changed_.notify_all();
}

std::optional<Answer> RecordingReply::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [&] { return !answers_.empty(); })) return std::nullopt;
  // Copies the first answer and leaves it in place; later ones show only in the count.
  return answers_.front();
}

std::size_t RecordingReply::count() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

CallResult call(Dispatcher& d, CommandHost& host, const std::string& name, const std::string& args_json,
                std::chrono::milliseconds wait) {
  auto reply = std::make_shared<RecordingReply>();
  CallResult r;
  r.handled = d.invoke(host, CommandRequest{name, parse_command_args(args_json), reply});
  // Read before any waiting. It is also true when another thread answered before this line.
  r.answered_before_return = reply->count() > 0;
  // An unhandled command is not waited for, as that could use up the whole limit.
  r.answer = r.handled ? reply->wait(wait) : std::nullopt;
  // Counted just after the first answer, so a second reply that comes later is not included.
  r.replies = reply->count();
  return r;
}

Stubs::Stubs(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}

CommandBodies Stubs::bodies() {
  CommandBodies b;
  for (const CommandRow& row : command_rows()) {
    // Captures the shared pointers by value, so the bodies stay usable after the Stubs object is
    // gone.
    auto run = [mutex = mutex_, runs = runs_, behaviour = behaviour_](CommandCall& c) -> Result<std::string> {
      {
        // Released before the behaviour runs, so a test can read the runs while a stub is blocked.
        std::lock_guard lock(*mutex);
        runs->push_back(StubRun{std::string(c.row->name), c.args, current_thread_name()});
      }
      return behaviour ? behaviour(c) : std::string("null");
    };
    CommandBody body;
    // Fills only the slot that matches the row's class; the task and update forms wrap the same
    // closure and pass its error on.
    switch (row.cls) {
      case CommandClass::sync: body.sync = run; break;
      case CommandClass::task:
        body.task = [run](CommandCall& c) -> Result<BodyOutcome> {
          auto text = run(c);
          if (!text) return std::unexpected(text.error());
          return BodyOutcome{*text, {}};
        };
        break;
      case CommandClass::update:
        body.update = [run](CommandCall& c) -> Result<std::optional<std::string>> {
          auto text = run(c);
          if (!text) return std::unexpected(text.error());
          return std::optional<std::string>(*text);
        };
        break;
    }
    b[std::string(row.name)] = body;
  }
  return b;
}

std::vector<StubRun> Stubs::runs() const {
  std::lock_guard lock(*mutex_);
  return *runs_;
}

std::size_t Stubs::runs_of(const std::string& name) const {
  std::lock_guard lock(*mutex_);
  std::size_t n = 0;
  for (const auto& r : *runs_) n += r.name == name;
  return n;
}

void Stubs::clear() {
  std::lock_guard lock(*mutex_);
  runs_->clear();
}

void Latch::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}
void Latch::wait() {
  std::unique_lock lock(mutex_);
  // The predicate is tested first, so a wait after the opening returns at once.
  changed_.wait(lock, [&] { return open_; });
}
bool Latch::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::string valid_args(const CommandRow& row) {
  nlohmann::json args = nlohmann::json::object();
  for (const ArgSpec& spec : row.args) {
    // Creates the key as null and keeps a reference to it for the switch to fill.
    nlohmann::json& v = args[std::string(spec.key)];
    switch (spec.kind) {
      case ArgKind::i64: v = 1; break;
      case ArgKind::u32: v = 160; break;
      case ArgKind::u64: v = 1; break;
      case ArgKind::text: v = "x"; break;
      case ArgKind::boolean: v = true; break;
      case ArgKind::optional_text: v = nullptr; break;
      case ArgKind::text_list: v = nlohmann::json::array({"a"}); break;
      case ArgKind::optional_i64_list: v = nullptr; break;
      case ArgKind::profile_update: v = {{"display_name", "Аня"}, {"clear_avatar", false}}; break;
      case ArgKind::optional_capture_request: v = nullptr; break;
      case ArgKind::ai_settings:
        v = {{"deepgram_key", ""}, {"openai_key", ""}, {"openai_base_url", ""}, {"openai_proxy", ""},
             {"model_fast", ""}, {"model_strong", ""}, {"mode", "own"}, {"server_url", ""}, {"server_token", ""}};
        break;
      case ArgKind::tg_notify_settings:
        // The empty list is spelled out so that it stays a JSON array.
        v = {{"bot_token", ""}, {"contacts", nlohmann::json::array()}, {"auto_send_self", true}};
        break;
      case ArgKind::norvane_bridge_settings: v = {{"url", ""}, {"token", ""}}; break;
    }
  }
  return args.dump();
}

std::size_t thread_count() {
  std::size_t n = 0;
  // Linux lists one entry per thread here; the count is a snapshot and can change at once.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace commands_test
