#pragma once
// An HTTP server on 127.0.0.1 in a child process, so that what it holds and does is not counted
// in the measuring process. File mode serves a folder's files (GET /NAME) with their
// Content-Length, read from disk piece by piece. Sink mode reads every request body as it arrives,
// counts and drops it, answers a fixed reply and logs one line per request.
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace brindle_test {

class ChildHttpServer {
 public:
  // Starts the child serving the files of `folder`; aborts when it cannot start.
  static ChildHttpServer serve_folder(const std::filesystem::path& folder);
  // Starts the child as a sink answering every request with `status` and `reply` (JSON). For each
  // request it appends to `log` one line, written before the reply:
  //   "METHOD PATH total=N" for a plain body, or
  //   "METHOD PATH NAME=SIZE NAME=SIZE ... total=N" for a multipart form (parts in order, N the
  //   sum of their sizes).
  static ChildHttpServer sink(const std::filesystem::path& log, int status, std::string reply);
  ~ChildHttpServer();
  ChildHttpServer(ChildHttpServer&& other) noexcept : pid_(other.pid_), port_(other.port_) { other.pid_ = -1; }
  ChildHttpServer(const ChildHttpServer&) = delete;
  ChildHttpServer& operator=(const ChildHttpServer&) = delete;
  ChildHttpServer& operator=(ChildHttpServer&&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", no trailing slash.
  std::string base_url() const;

 private:
  ChildHttpServer(pid_t pid, int port) : pid_(pid), port_(port) {}
  pid_t pid_;
  int port_;
};

}  // namespace brindle_test
