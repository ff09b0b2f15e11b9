#pragma once
// An in-process HTTP server on 127.0.0.1 (a free port) standing in for an outside service. It
// answers from a script of routes and records every request it got, so a test can assert on the
// exact method, target, headers and body bytes a client sent.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindle_test {

// One field of a multipart/form-data request.
struct RecordedPart {
  std::string name;
  std::string filename;
  std::string content_type;
  std::string content;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent: "/v1/listen?model=nova-2"
  std::string path;    // the target without its query ("//models" stays as sent)
  std::string query;   // after "?", empty when there is none
  std::vector<std::pair<std::string, std::string>> headers;  // ordered by name
  std::string body;    // raw bytes (empty for multipart: see parts)
  std::vector<RecordedPart> parts;

  // The first header of that name (compared case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Waited before answering (a slow service); cut short when the server stops.
  std::chrono::milliseconds delay{0};

  static Reply json(int status, const nlohmann::json& value);
  static Reply text(int status, std::string body);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  FakeHttpServer();
  virtual ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;

  // Answers METHOD PATH (the exact path; the query is not compared). A later route for the same
  // method and path replaces the earlier one. Unrouted requests get 404 "no route".
  void route(std::string method, std::string path, Handler handler);
  void route(std::string method, std::string path, Reply reply);
  // Answers in turn; the last reply repeats.
  void route_sequence(std::string method, std::string path, std::vector<Reply> replies);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindle_test
