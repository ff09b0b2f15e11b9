// brindle_page_services: the outside world of the page's real-window tests, as one process the
// (node) test drives. It holds the fake account server (sign-in, speech, language-model and relay
// routes), the fake Deepgram and OpenAI-compatible APIs, and on request an X display and a session
// bus of the test's own, an https handler, test windows and a microphone playing a tone. A plain
// fake HTTP server stands for the task tracker (its routes set by the test).
//
// At start it prints {"ready":{"account":URL,"deepgram":URL,"openai":URL,"tracker":URL,"nonce","jwt","link",
// "accountRecord"}} (the fake account server's sign-in values). Then each line on stdin
// is one JSON request {"id":N,"op":NAME,...}, answered by one line {"id":N,"value":...} or
// {"id":N,"error":TEXT}. End of stdin ends everything it started.
//
//   display {width,height}            -> ":N" (later windows open on it)
//   bus {dir}                         -> "unix:path=..."
//   https_handler {root,install}      -> {"env":{NAME:VALUE...},"received":PATH}
//   route {server,method,path,status,body|text,delay_ms}   a fixed reply from now on
//   hold {server,method,path,status,body|text}  replies wait until release; held counts them
//   release {server,method,path}      -> number of requests that were waiting
//   held {server,method,path}         -> number of requests waiting now
//   requests {server,path?}           -> [{method,target,headers:{...},body}]
//   clear {server}
//   stt {prefix,segments:[{speaker,t_start_ms,t_end_ms,text}]}
//   llm {schema,answer}
//   window {title,width,height,x,y,pattern,animate}   -> {id,xid,pid}
//   window_do {id,action}             raise | unmap | map | close
//   mic {name,hz,seconds,folder}      a source NAME fed by a tone -> NAME
//   mic_stop {name}
//   update_server {program,version,notes,dir}  a release manifest naming VERSION and a test build
//                                     of it (PROGRAM's bytes with "\nbrindle test build VERSION\n"
//                                     after them) signed by a fresh minisign key made in DIR
//                                     -> {"endpoint":URL of latest.json,"pubkey":the key's Base64};
//                                     its requests are server "update"
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "brindle_test/fake_services.hpp"
#include "brindle_test/https_handler.hpp"
#include "brindle_test/private_bus.hpp"
#include "brindle_test/private_display.hpp"
#include "brindle_test/pulse_fixture.hpp"
#include "brindle_test/test_window.hpp"
#include "brindle_test/temp_dir.hpp"
#include "minisign_keys.hpp"

namespace {

using namespace brindle_test;
using nlohmann::json;

// Requests waiting on a held route, released together.
struct Holds {
  std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, int> waiting;
  std::map<std::string, int> generation;
  std::map<std::string, Reply> replies;
  bool closing = false;
};

struct Mic {
  std::unique_ptr<PulseModule> sink, source;
  std::unique_ptr<Player> player;
};

struct World {
  FakeAccountServer account;
  FakeDeepgram deepgram;
  FakeOpenAi openai;
  FakeHttpServer tracker;
  std::unique_ptr<PrivateDisplay> display;
  std::unique_ptr<PrivateBus> bus;
  std::vector<std::unique_ptr<HttpsTestHandler>> handlers;
  std::map<std::string, std::unique_ptr<TestWindow>> windows;
  std::map<std::string, Mic> mics;
  std::shared_ptr<Holds> holds = std::make_shared<Holds>();
  std::unique_ptr<FakeHttpServer> update;

  FakeHttpServer& server(const json& req) {
    const std::string name = req.value("server", "account");
    if (name == "update") {
      if (!update) throw std::runtime_error("no update server: ask for update_server first");
      return *update;
    }
    if (name == "deepgram") return deepgram;
    if (name == "openai") return openai;
    if (name == "tracker") return tracker;
    return account;
  }
};

Reply reply_of(const json& req) {
  const int status = req.value("status", 200);
  Reply reply = req.contains("text") ? Reply::text(status, req["text"].get<std::string>())
                                     : Reply::json(status, req.value("body", json::object()));
  reply.delay = std::chrono::milliseconds(req.value("delay_ms", 0));
  return reply;
}

json recorded(const RecordedRequest& r) {
  json headers = json::object();
  for (const auto& [name, value] : r.headers) headers[name] = value;
  return {{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}};
}

json handle(World& w, const json& req) {
  const std::string op = req.value("op", "");
  if (op == "display") {
    std::string error;
    w.display = PrivateDisplay::start(req.value("width", 1920), req.value("height", 1080), &error);
    if (!w.display) throw std::runtime_error("display: " + error);
    setenv("DISPLAY", w.display->name().c_str(), 1);
    // openbox names itself before it manages windows; on a loaded machine the first window it is
    // given may stay unmanaged. A probe window managed (or three tries) tells it is ready.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int attempt = 0; attempt < 3; ++attempt) {
      TestWindowOptions probe;
      probe.title = unique_window_title("probe");
      probe.width = probe.height = 8;
      if (auto window = TestWindow::open(probe)) {
        window->close();
        break;
      }
    }
    return w.display->name();
  }
  if (op == "bus") {
    std::string error;
    w.bus = PrivateBus::start(req.at("dir").get<std::string>(), &error);
    if (!w.bus) throw std::runtime_error("bus: " + error);
    return w.bus->address();
  }
  if (op == "https_handler") {
    auto& h = w.handlers.emplace_back(
        std::make_unique<HttpsTestHandler>(req.at("root").get<std::string>(), req.value("install", true)));
    json env = json::object();
    for (const std::string& entry : h->environment()) {
      const auto eq = entry.find('=');
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return {{"env", env}, {"received", h->received_file().string()}};
  }
  if (op == "route") {
    w.server(req).route(req.at("method").get<std::string>(), req.at("path").get<std::string>(), reply_of(req));
    return nullptr;
  }
  if (op == "hold") {
    const std::string key = req.value("server", "account") + " " + req.at("method").get<std::string>() + " " +
                            req.at("path").get<std::string>();
    Reply reply = reply_of(req);
    auto holds = w.holds;
    int generation = 0;
    {
      std::lock_guard lock(holds->mu);
      generation = ++holds->generation[key];
      holds->replies[key] = reply;
    }
    w.server(req).route(req.at("method").get<std::string>(), req.at("path").get<std::string>(),
                        [holds, key, generation, reply](const RecordedRequest&) {
                          std::unique_lock lock(holds->mu);
                          ++holds->waiting[key];
                          holds->cv.wait(lock, [&] { return holds->closing || holds->generation[key] != generation; });
                          --holds->waiting[key];
                          return reply;
                        });
    return nullptr;
  }
  if (op == "release" || op == "held") {
    const std::string key = req.value("server", "account") + " " + req.at("method").get<std::string>() + " " +
                            req.at("path").get<std::string>();
    std::lock_guard lock(w.holds->mu);
    const int waiting = w.holds->waiting[key];
    if (op == "release") {
      // A new generation lets the waiting requests go; later ones get the same reply at once.
      w.server(req).route(req.at("method").get<std::string>(), req.at("path").get<std::string>(),
                          w.holds->replies[key]);
      ++w.holds->generation[key];
      w.holds->cv.notify_all();
    }
    return waiting;
  }
  if (op == "requests") {
    json list = json::array();
    auto& server = w.server(req);
    for (const auto& r : req.contains("path") ? server.requests_to(req["path"].get<std::string>()) : server.requests())
      list.push_back(recorded(r));
    return list;
  }
  if (op == "clear") {
    w.server(req).clear_requests();
    return nullptr;
  }
  if (op == "stt") {
    std::vector<FakeAccountServer::Segment> segments;
    for (const auto& s : req.at("segments"))
      segments.push_back({s.at("speaker"), s.at("t_start_ms"), s.at("t_end_ms"), s.at("text")});
    w.account.stt_segments(req.value("prefix", ""), std::move(segments));
    return nullptr;
  }
  if (op == "llm") {
    w.account.llm_answer(req.at("schema").get<std::string>(), req.at("answer"));
    return nullptr;
  }
  if (op == "window") {
    TestWindowOptions o;
    o.title = req.value("title", unique_window_title("page"));
    o.width = req.value("width", 320);
    o.height = req.value("height", 240);
    o.x = req.value("x", 0);
    o.y = req.value("y", 0);
    o.pattern = req.value("pattern", "");
    o.animate = req.value("animate", false);
    std::string error;
    auto window = TestWindow::open(o, &error);
    if (!window) throw std::runtime_error("window: " + error);
    json value = {{"id", window->id()}, {"xid", window->xid()}, {"pid", window->pid()}, {"title", o.title}};
    w.windows[window->id()] = std::move(window);
    return value;
  }
  if (op == "window_do") {
    auto it = w.windows.find(req.at("id").get<std::string>());
    if (it == w.windows.end()) throw std::runtime_error("no such window");
    const std::string action = req.at("action");
    bool ok = true;
    if (action == "raise") ok = it->second->raise();
    else if (action == "unmap") ok = it->second->unmap();
    else if (action == "map") ok = it->second->map();
    else if (action == "close") {
      it->second->close();
      w.windows.erase(it);
    } else throw std::runtime_error("unknown window action " + action);
    if (!ok) throw std::runtime_error("window " + action + " failed");
    return nullptr;
  }
  if (op == "mic") {
    const std::string name = req.value("name", unique_pulse_name("pagemic"));
    const std::string feed = name + "_feed";
    const std::string folder = req.at("folder").get<std::string>();
    Mic mic;
    mic.sink = std::make_unique<PulseModule>("module-null-sink",
                                             "sink_name=" + feed + " sink_properties=device.description=" + feed);
    mic.source = std::make_unique<PulseModule>(
        "module-remap-source", "master=" + feed + ".monitor source_name=" + name +
                                   " source_properties=device.description=" + name);
    if (!mic.sink->loaded() || !mic.source->loaded()) throw std::runtime_error("mic: the modules did not load");
    const std::string file = folder + "/" + name + ".wav";
    if (!make_tone_file(file, req.value("hz", 440.0), req.value("seconds", 600.0)))
      throw std::runtime_error("mic: sox failed");
    mic.player = std::make_unique<Player>(feed, file);
    w.mics[name] = std::move(mic);
    return name;
  }
  if (op == "update_server") {
    const std::string version = req.at("version").get<std::string>();
    const std::string build = read_file(req.at("program").get<std::string>()) + "\nbrindle test build " + version + "\n";
    brindle::update::testing::MinisignKeys keys(req.at("dir").get<std::string>(), "release");
    w.update = std::make_unique<FakeHttpServer>();
    const std::string file = "/brindle-" + version;
    w.update->route("GET", file, Reply::text(200, build));
    json manifest = {{"version", version},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms", {{"linux-x86_64", {{"url", w.update->base_url() + file},
                                                      {"signature", brindle::base64_encode(keys.sign(build))}}}}}};
    if (req.contains("notes")) manifest["notes"] = req["notes"];
    w.update->route("GET", "/latest.json", Reply::json(200, manifest));
    return {{"endpoint", w.update->base_url() + "/latest.json"}, {"pubkey", keys.pubkey()}};
  }
  if (op == "mic_stop") {
    w.mics.erase(req.at("name").get<std::string>());
    return nullptr;
  }
  throw std::runtime_error("unknown op " + op);
}

}  // namespace

int main() {
  auto world = std::make_unique<World>();
  std::cout << json{{"ready",
                     {{"account", world->account.base_url()},
                      {"deepgram", world->deepgram.base_url()},
                      {"openai", world->openai.base_url()},
                      {"tracker", world->tracker.base_url()},
                      {"nonce", FakeAccountServer::kNonce},
                      {"jwt", FakeAccountServer::kJwt},
                      {"link", FakeAccountServer::sign_in_link()},
                      {"accountRecord", FakeAccountServer::account()}}}}
                   .dump()
            << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    json req = json::parse(line, nullptr, false);
    if (!req.is_object()) continue;
    json answer = {{"id", req.value("id", 0)}};
    try {
      answer["value"] = handle(*world, req);
    } catch (const std::exception& e) {
      answer["error"] = e.what();
    }
    std::cout << answer.dump() << std::endl;
  }
  {
    std::lock_guard lock(world->holds->mu);
    world->holds->closing = true;
    world->holds->cv.notify_all();
  }
  // Windows first (they live on the display), then the rest in reverse order of making.
  world->windows.clear();
  world->mics.clear();
  world->update.reset();
  world.reset();
  return 0;
}
