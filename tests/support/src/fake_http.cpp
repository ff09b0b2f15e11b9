/*
 * Runs an HTTP server inside the test process that answers from a table keyed by method and path
 * and records what it receives. The library's threads enter through one handle() function, which
 * stores the request and looks up its handler under a mutex, then runs the handler with the mutex
 * released. Tests may therefore add routes and read requests while the server is running.
 * Destruction first wakes delayed replies, then stops the server and joins its thread.
 */
#include "brindle_test/fake_http.hpp"

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brindle_test {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower() is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Headers cpp-httplib adds to a request for its handler; no client sent them.
bool is_server_added(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Names match without regard to case, and the first match wins when a header is repeated.
  for (const auto& [k, v] : headers) {
    if (iequal(k, name)) return v;
  }
  return std::nullopt;
}

nlohmann::json RecordedRequest::json() const {
  // Exceptions are off, so a malformed body gives a discarded value, for which is_object() is
  // false.
  return nlohmann::json::parse(body, nullptr, false);
}

Reply Reply::json(int status, const nlohmann::json& value) {
  return Reply{status, value.dump(), "application/json", {}};
}

Reply Reply::text(int status, std::string body) {
  return Reply{status, std::move(body), "text/plain; charset=utf-8", {}};
}

struct FakeHttpServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards stopping, routes and requests. The port needs no lock because it is set before the
  // thread starts.
  mutable std::mutex mu;
  std::condition_variable stopping_cv;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> requests;

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    // "/a?x=1" gives path "/a" and query "x=1". Without a '?', npos as the length takes the whole
    // target as the path.
    std::size_t q = req.target.find('?');
    r.path = req.target.substr(0, q);
    r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      if (!is_server_added(k)) r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    for (const auto& [name, f] : req.files) r.parts.push_back({f.name, f.filename, f.content_type, f.content});

    Handler handler;
    {
      std::lock_guard lock(mu);
      // Recorded before the lookup, so requests without a route or with a slow reply show up too.
      // The handler is copied out so that it can run unlocked and may itself call route() or
      // requests().
      requests.push_back(r);
      auto it = routes.find({r.method, r.path});
      if (it != routes.end()) handler = it->second;
    }
    Reply reply = handler ? handler(r) : Reply::text(404, "no route");
    if (reply.delay.count() > 0) {
      std::unique_lock lock(mu);
      // Waits out the delay but returns early when the destructor sets the flag; the reply is
      // still filled in.
      stopping_cv.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  }
};

FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
  auto h = [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); };
  impl_->server.Get(".*", h);
  impl_->server.Post(".*", h);
  impl_->server.Put(".*", h);
  impl_->server.Patch(".*", h);
  impl_->server.Delete(".*", h);
  // A client that keeps a connection open must not hold up the stop for long.
  impl_->server.set_keep_alive_timeout(1);
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake HTTP server: cannot bind 127.0.0.1");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // cpp-httplib 0.11 has no readiness wait; the socket is already listening, so the loop is short.
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under the mutex, so that a delayed reply cannot check the flag, miss the notification
    // and then sleep its full time.
    impl_->stopping = true;
  }
  impl_->stopping_cv.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  // Routing the same method and path again replaces the earlier handler.
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeHttpServer::route(std::string method, std::string path, Reply reply) {
  route(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route_sequence(std::string method, std::string path, std::vector<Reply> replies) {
  // An empty list would make size() - 1 below wrap around to a huge index.
  if (replies.empty()) throw std::invalid_argument("route_sequence needs a reply");
  // handle() copies the handler for each request, so the counter must sit behind a shared pointer;
  // one held by value would start afresh in each copy.
  auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
  route(std::move(method), std::move(path), [state, replies](const RecordedRequest&) {
    std::lock_guard lock(state->first);
    // The last reply repeats: with three replies, five requests get indexes 0, 1, 2, 2, 2.
    std::size_t i = std::min(state->second++, replies.size() - 1);
    return replies[i];
  });
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    // The stored path has no query, so "/a" also finds a request for "/a?x=1".
    if (r.path == path) out.push_back(r);
  }
  return out;
}

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

}  // namespace brindle_test
