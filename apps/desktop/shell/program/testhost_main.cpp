// The program with a control channel and commands of its own for tests (see CONTRACT.md). The
// program itself never has them.
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "brindle/app/analysis.hpp"
#include "brindle/shell/state_setup.hpp"
#include "brindle/shell/shell.hpp"
#include "test_control.hpp"

namespace {

using namespace brindle::app;
using nlohmann::json;

int env_int(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : 0;
}
bool env_is(const char* name, const char* value) {
  const char* v = std::getenv(name);
  return v && std::string_view(v) == value;
}

void emit_from_threads(Shell& shell, int threads, int count, std::vector<std::string> names) {
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&shell, t, count, names] {
      for (int i = 0; i < count; ++i)
        for (auto& n : names) (void)shell.emit(n, json{{"thread", t}, {"seq", i}}.dump());
    });
  }
  for (auto& t : ts) t.join();
}

bool test_commands(Shell& shell, PageRequest req) {
  json args = json::parse(req.args_json, nullptr, false);
  const std::string& n = req.name;
  testhost::record_mark("call:" + n);
  if (n == "app_version") {
    req.reply->resolve(json(std::string(kAppVersion)).dump());
  } else if (n == "test_echo") {
    req.reply->resolve(args.dump());
  } else if (n == "test_big") {
    req.reply->resolve(json(std::string(args.value("bytes", 0), 'x')).dump());
  } else if (n == "test_pool") {
    std::thread([reply = req.reply, args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 1)));
      reply->resolve(json{{"from", "pool"}, {"args", args}}.dump());
    }).detach();
  } else if (n == "test_fail") {
    req.reply->reject(args.value("text", std::string("failed")));
  } else if (n == "test_drop") {
    // The reply is let go unanswered.
  } else if (n == "test_emit") {
    auto names = args.value("names", std::vector<std::string>{"analysis-progress"});
    emit_from_threads(shell, args.value("threads", 1), args.value("count", 1), names);
    req.reply->resolve("null");
  } else if (n == "test_block") {
    // The main loop is held while workers send events: only the newest preview and meter survive.
    std::thread workers([&shell, args] {
      emit_from_threads(shell, 1, args.value("count", 10),
                        {"video-preview", "mic-level", "analysis-progress"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 1000)));
    workers.join();
    req.reply->resolve("null");
  } else if (n == "test_exit") {
    shell.request_exit();
    req.reply->resolve("null");
  } else if (n == "test_restart") {
    (void)shell.request_restart();
    req.reply->resolve("null");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ShellHooks hooks;
  hooks.on_mark = testhost::record_mark;
  hooks.on_window_created = testhost::start_control;
  hooks.init_state = [](Shell& shell, const std::filesystem::path& dir) {
    AppStateInit init;
    init.services = orchestration_services();
    return init_app_state(shell, dir, std::move(init));
  };
  // The exit sequence itself (the recording finished, the preview and meter stopped) joins here.
  hooks.stop_recording_on_exit = [](Shell& shell) { (void)managed_app_state(shell); };
  hooks.invoke_handler = test_commands;
  hooks.open_https = [](const std::string& uri) { testhost::record_mark("open-https:" + uri); };
  // Until the media server is wired in, a test may name the base address the page converts to.
  if (const char* base = std::getenv("BRINDLE_TESTHOST_MEDIA_BASE"); base && *base)
    hooks.start_media_server = [b = std::string(base)]() -> brindle::Result<std::string> { return b; };
  hooks.setup_delay_ms = env_int("BRINDLE_TESTHOST_SETUP_DELAY_MS");
  hooks.fail_context_thread = env_is("BRINDLE_TESTHOST_FAIL", "context-thread");
  hooks.fail_tray = env_is("BRINDLE_TESTHOST_FAIL", "tray");
  app_main(argc, argv, std::move(hooks));
}
