// The program with a control channel and commands of its own for tests (see CONTRACT.md). The
// program itself never has them.
#include <time.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "brindle/log.hpp"
#include "brindle/shell/command_bridge.hpp"
#include "brindle/shell/program_hooks.hpp"
#include "brindle/update/installer.hpp"
#include "brindle/update/program_updater.hpp"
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
  if (n == "test_echo") {
    req.reply->resolve(args.dump());
  } else if (n == "test_big") {
    req.reply->resolve(json(std::string(args.value("bytes", 0), 'x')).dump());
  } else if (n == "test_pool") {
    std::thread([reply = req.reply, args] {
      std::this_thread::sleep_for(std::chrono::milliseconds(args.value("ms", 1)));
      reply->resolve(json{{"from", "pool"}, {"args", args}}.dump());
    }).detach();
  } else if (n == "test_clock") {
    // Both clocks read together: the marks' monotonic times put beside the page's wall-clock ones.
    timespec mono{}, real{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    req.reply->resolve(json{{"monotonic_ns", ns(mono)}, {"realtime_ns", ns(real)}}.dump());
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
    if (auto st = shell.request_restart(); !st) req.reply->reject(st.error().format_chain());
    else req.reply->resolve("null");
  } else {
    return false;
  }
  return true;
}

// BRINDLE_TESTHOST_ANSWER_MARKS=1: every answer is marked "answered:NAME" as the command gives it
// (on whatever thread), before it goes on to the page: the bridge's benchmark splits a call there.
class MarkedReply final : public ReplySink {
 public:
  MarkedReply(std::string name, ReplyHandle inner) : mark_("answered:" + std::move(name)), inner_(std::move(inner)) {}
  void resolve(std::string result_json) override {
    testhost::record_mark(mark_);
    inner_->resolve(std::move(result_json));
  }
  void reject(std::string error_text) override {
    testhost::record_mark(mark_);
    inner_->reject(std::move(error_text));
  }

 private:
  std::string mark_;
  ReplyHandle inner_;
};

// A test names the file every file dialog of the page gets (the page's photo choice).
gboolean choose_test_file(WebKitWebView*, WebKitFileChooserRequest* request, gpointer file) {
  testhost::record_mark("file-chooser");
  const gchar* files[] = {static_cast<const gchar*>(file), nullptr};
  webkit_file_chooser_request_select_files(request, files);
  return TRUE;
}

// A test names the update server and key; plain http to 127.0.0.1 is then allowed.
void configure_test_updater() {
  const char* endpoint = std::getenv("BRINDLE_TESTHOST_UPDATE_ENDPOINT");
  if (!endpoint || !*endpoint) return;
  auto config = brindle::update::program_updater_config();
  if (!config) return;
  config->endpoint = endpoint;
  if (const char* key = std::getenv("BRINDLE_TESTHOST_UPDATE_PUBKEY")) config->pubkey = key;
  config->allow_loopback_http = true;
  brindle::update::configure_program_updater(std::move(*config));
}

// A test build of a newer version: this image with "\nbrindle test build VERSION\n" after its end
// (the loader never reads it), which then reports VERSION as its own.
std::optional<std::string> test_build_version() {
  auto path = brindle::update::remembered_program_path();
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? std::streamoff(in.tellg()) : 0;
  const std::streamoff tail = std::min<std::streamoff>(size, 64);
  std::string end(static_cast<std::size_t>(tail), '\0');
  if (!in.seekg(size - tail) || !in.read(end.data(), tail)) return std::nullopt;
  constexpr std::string_view kMarker = "\nbrindle test build ";
  const auto at = end.rfind(kMarker);
  if (at == std::string::npos || !end.ends_with('\n')) return std::nullopt;
  std::string version = end.substr(at + kMarker.size());
  version.pop_back();
  if (version.empty() || version.find('\n') != std::string::npos) return std::nullopt;
  return version;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto path = brindle::update::remember_program_path(); !path)
    brindle::log_brindle("program path: " + path.error().format_chain());
  ShellHooks hooks = program_hooks();
  hooks.on_mark = testhost::record_mark;
  hooks.adjust_context = [](AppContext& context) {
    if (auto version = test_build_version()) context.version = *version;
  };
  hooks.on_window_created = [](Shell& shell) {
    testhost::start_control(shell);
    if (const char* file = std::getenv("BRINDLE_TESTHOST_CHOOSE_FILE"); file && *file)
      g_signal_connect(shell.web_view(), "run-file-chooser", G_CALLBACK(choose_test_file), g_strdup(file));
  };
  hooks.init_state = [program_init = hooks.init_state](Shell& shell, const std::filesystem::path& dir) -> brindle::Status {
    BRINDLE_TRYV(program_init(shell, dir));
    configure_test_updater();
    return brindle::Status{};
  };
  hooks.stop_recording_on_exit = [program_exit = hooks.stop_recording_on_exit](Shell& shell) {
    program_exit(shell);
    testhost::record_mark("exit-sequence-done");
  };
  // The test commands first, then the program's own.
  hooks.invoke_handler = [answer_marks = env_is("BRINDLE_TESTHOST_ANSWER_MARKS", "1")](Shell& shell, PageRequest req) {
    if (answer_marks) req.reply = std::make_shared<MarkedReply>(req.name, std::move(req.reply));
    if (req.name.starts_with("test_")) return test_commands(shell, std::move(req));
    testhost::record_mark("call:" + req.name);
    return dispatch_to_commands(shell, std::move(req));
  };
  // Links go to a mark, or (when a test installs a browser of its own) to the program's opener.
  if (!env_is("BRINDLE_TESTHOST_REAL_OPENER", "1"))
    hooks.open_https = [](const std::string& uri) { testhost::record_mark("open-https:" + uri); };
  if (env_is("BRINDLE_TESTHOST_NO_MEDIA", "1")) {
    hooks.start_media_server = nullptr;
    hooks.stop_media_server = nullptr;
  }
  hooks.setup_delay_ms = env_int("BRINDLE_TESTHOST_SETUP_DELAY_MS");
  hooks.fail_context_thread = env_is("BRINDLE_TESTHOST_FAIL", "context-thread");
  hooks.fail_tray = env_is("BRINDLE_TESTHOST_FAIL", "tray");
  app_main(argc, argv, std::move(hooks));
}
