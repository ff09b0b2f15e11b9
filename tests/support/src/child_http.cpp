/*
 * Runs small HTTP servers in forked child processes, so that they share no memory or threads with
 * the test. The child binds a free loopback port, sends its number through a pipe and then serves;
 * the parent blocks on that pipe and keeps the pid and port. One server hands out the files of a
 * folder, the other counts and drops uploads and logs a line for each. The destructor kills and
 * reaps the child.
 */
#include "brindle_test/child_http.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include <httplib.h>

namespace brindle_test {
namespace {

[[noreturn]] void run_file_server(const std::filesystem::path& folder, int port_pipe) {
  httplib::Server server;
  server.Get(R"(/([^/]+))", [folder](const httplib::Request& req, httplib::Response& res) {
    const std::filesystem::path file = folder / req.matches[1].str();
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) {
      res.status = 404;
      return;
    }
    // Both lambdas below share this descriptor; the second one closes it when the library is done
    // with the response.
    auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // At most 1 MiB is read per call, and the library calls again with a higher offset: a
          // 2.5 MiB file takes three full reads.
          std::vector<char> piece(std::min<std::size_t>(length, 1 << 20));
          ssize_t n = ::pread(*fd, piece.data(), piece.size(), static_cast<off_t>(offset));
          if (n <= 0) return false;
          sink.write(piece.data(), static_cast<std::size_t>(n));
          return true;
        },
        [fd](bool) { ::close(*fd); });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  // The port goes out before the blocking listen call. A failed bind sends a value that is not
  // positive, on which the parent aborts.
  if (::write(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
  ::close(port_pipe);
  server.listen_after_bind();
  ::_exit(0);
}

[[noreturn]] void run_sink(const std::filesystem::path& log, int status, const std::string& reply,
                          int port_pipe) {
  const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) ::_exit(1);
  httplib::Server server;
  server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
  auto handler = [&](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& content_reader) {
    std::string line = req.method + " " + req.path;
    std::uint64_t total = 0;
    if (req.is_multipart_form_data()) {
      // Only sizes are kept. Parts "meta" of 10 bytes and "file" of 5000 posted to /up give "POST
      // /up meta=10 file=5000 total=5010".
      std::vector<std::pair<std::string, std::uint64_t>> parts;
      content_reader(
          [&](const httplib::MultipartFormData& file) {
            parts.emplace_back(file.name, 0);
            return true;
          },
          [&](const char*, std::size_t n) {
            if (!parts.empty()) parts.back().second += n;
            total += n;
            return true;
          });
      for (const auto& [name, size] : parts) line += " " + name + "=" + std::to_string(size);
    } else {
      content_reader([&](const char*, std::size_t n) {
        total += n;
        return true;
      });
    }
    line += " total=" + std::to_string(total) + "\n";
    // The line is written before the reply is set, so a client that has its answer can already
    // find it in the log.
    if (::write(log_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(1);
    res.status = status;
    res.set_content(reply, "application/json");
  };
  server.Post(R"(/.*)", handler);
  server.Put(R"(/.*)", handler);
  int port = server.bind_to_any_port("127.0.0.1");
  if (::write(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
  ::close(port_pipe);
  server.listen_after_bind();
  ::_exit(0);
}

// Forks a child running `serve` with the write end of a pipe, on which it reports its port.
template <class Serve>
std::pair<pid_t, int> start_child(Serve&& serve) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(fds[0]);
    // Both servers end in _exit and never return; otherwise the child would run on into the
    // parent's code below.
    serve(fds[1]);
  }
  ::close(fds[1]);
  int port = -1;
  // Blocks until the port arrives. The parent's write end is closed by now, so a child that dies
  // early gives end of file, not a hang.
  ssize_t n = ::read(fds[0], &port, sizeof port);
  ::close(fds[0]);
  if (n != sizeof port || port <= 0) std::abort();
  return {pid, port};
}

}  // namespace

ChildHttpServer ChildHttpServer::serve_folder(const std::filesystem::path& folder) {
  auto [pid, port] = start_child([&](int pipe) { run_file_server(folder, pipe); });
  return ChildHttpServer(pid, port);
}

ChildHttpServer ChildHttpServer::sink(const std::filesystem::path& log, int status, std::string reply) {
  auto [pid, port] = start_child([&](int pipe) { run_sink(log, status, reply, pipe); });
  return ChildHttpServer(pid, port);
}

ChildHttpServer::~ChildHttpServer() {
  // kill() with zero or a negative pid would signal whole process groups.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string ChildHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace brindle_test
