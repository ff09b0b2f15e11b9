#include "brindle_test/child_http.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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
    auto fd = std::make_shared<int>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::vector<char> piece(std::min<std::size_t>(length, 1 << 20));
          ssize_t n = ::pread(*fd, piece.data(), piece.size(), static_cast<off_t>(offset));
          if (n <= 0) return false;
          sink.write(piece.data(), static_cast<std::size_t>(n));
          return true;
        },
        [fd](bool) { ::close(*fd); });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  if (::write(port_pipe, &port, sizeof port) != sizeof port) ::_exit(1);
  ::close(port_pipe);
  server.listen_after_bind();
  ::_exit(0);
}

}  // namespace

ChildHttpServer ChildHttpServer::serve_folder(const std::filesystem::path& folder) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(fds[0]);
    run_file_server(folder, fds[1]);
  }
  ::close(fds[1]);
  int port = -1;
  ssize_t n = ::read(fds[0], &port, sizeof port);
  ::close(fds[0]);
  if (n != sizeof port || port <= 0) std::abort();
  return ChildHttpServer(pid, port);
}

ChildHttpServer::~ChildHttpServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string ChildHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace brindle_test
