/*
 * Provides loopback servers that work on raw sockets, to produce broken connections and to act as
 * HTTP and SOCKS5 proxies. TcpFake owns the listening socket, a thread that accepts and one worker
 * thread per connection; each worker runs the derived class's serve() and then closes the socket.
 * Waits for input poll in short steps so that the stop flag can end them. A derived class calls
 * start() once its fields are ready and stop() in its own destructor, because workers use its part
 * of the object.
 */
#include "brindle_test/fake_tcp.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace brindle_test {
// Returns a descriptor that the caller must close, or -1 on failure with nothing left open.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// Sets how soon an idle wait sees the stop flag: within about 50 ms.
constexpr int kPollMs = 50;

// Only loopback targets are ever reached through the fakes.
int connect_loopback(const std::string& host, int port) {
  if (host != "127.0.0.1" && host != "localhost") return -1;
  return brindle_test::connect_loopback(port);
}

// "host:port" (port 80 when absent) of an authority text.
bool split_host_port(const std::string& authority, std::string& host, int& port) {
  // "localhost:8080" gives port 8080 and "localhost" gives 80. With no colon, npos as the length
  // keeps the whole text as the host. "localhost:" fails in stoi and ":80" fails for its empty
  // host.
  std::size_t colon = authority.rfind(':');
  host = authority.substr(0, colon);
  port = 80;
  if (colon != std::string::npos) {
    try {
      port = std::stoi(authority.substr(colon + 1));
    } catch (...) {
      return false;
    }
  }
  return !host.empty();
}

}  // namespace

struct TcpFake::Impl {
  int listen_fd = -1;
  int port = 0;
  std::thread acceptor;
  std::atomic<bool> stopping{false};
  std::atomic<int> connections{0};
  // Guards workers and recorded. The flag and the counter are atomic, and the listening socket and
  // port are set before any thread starts.
  mutable std::mutex mu;
  std::vector<std::thread> workers;
  std::vector<std::string> recorded;
};

TcpFake::TcpFake() : impl_(std::make_unique<Impl>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The address holds port 0, so the kernel picks a free port and getsockname() reads it back. The
  // socket already listens here, so clients that connect before start() queue up.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 16) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fake TCP server: cannot listen on 127.0.0.1");
  }
  impl_->listen_fd = fd;
  impl_->port = ntohs(addr.sin_port);
}

// Only a backstop for derived classes: by this point their part is gone, so a worker still in
// serve() would be using a dead object.
TcpFake::~TcpFake() { stop(); }

void TcpFake::start() {
  impl_->acceptor = std::thread([this] {
    while (!impl_->stopping) {
      pollfd p{impl_->listen_fd, POLLIN, 0};
      // A timeout and an error both lead back to the check of the stop flag.
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      int fd = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++impl_->connections;
      std::lock_guard lock(impl_->mu);
      // Finished workers stay in the list until stop() joins them. Since the thread closes the
      // descriptor itself, serve() must not.
      impl_->workers.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  });
}

void TcpFake::stop() {
  // The exchange lets only the first call through, so the derived and the base destructor can both
  // call this.
  if (impl_->stopping.exchange(true)) return;
  // The acceptor goes first, so that no worker can be added after the list is taken and the
  // listening socket is out of use before it is closed.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mu);
    workers.swap(impl_->workers);
  }
  // Joined without the mutex, because a worker may need it in record() and would otherwise never
  // finish.
  for (auto& t : workers) t.join();
  ::close(impl_->listen_fd);
}

int TcpFake::port() const { return impl_->port; }
int TcpFake::connections() const { return impl_->connections; }

void TcpFake::record(std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.push_back(std::move(text));
}

std::vector<std::string> TcpFake::recorded() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

// Returns 0 for end of stream, for an error and for a stop alike, so callers treat all three as
// the end of the connection.
std::size_t TcpFake::read_some(int fd, char* buf, std::size_t n) const {
  while (!impl_->stopping) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, kPollMs);
    if (r < 0) return 0;
    if (r == 0) continue;
    ssize_t got = ::recv(fd, buf, n, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  return 0;
}

// Reads up to and including the blank line that ends the headers. Bytes that came along after it
// land in rest, and callers must use those before reading the socket again. On failure neither
// output is changed.
bool TcpFake::read_head(int fd, std::string& head, std::string& rest) const {
  std::string data;
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    std::size_t got = read_some(fd, buf, sizeof buf);
    if (got == 0) return false;
    data.append(buf, got);
  }
  std::size_t end = data.find("\r\n\r\n") + 4;
  head = data.substr(0, end);
  rest = data.substr(end);
  return true;
}

bool TcpFake::write_all(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of a signal that would end the test process.
    ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Copies both ways until either side closes or fails; the end of one direction ends the other too.
// The caller closes the descriptors.
void TcpFake::relay(int a, int b) const {
  char buf[16384];
  while (!impl_->stopping) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    int r = ::poll(p, 2, kPollMs);
    if (r < 0) return;
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error also go on to recv(), whose result of zero or less then ends the relay.
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = ::recv(p[i].fd, buf, sizeof buf, 0);
      if (got <= 0) return;
      if (!write_all(i == 0 ? b : a, std::string_view(buf, static_cast<std::size_t>(got)))) return;
    }
  }
}

ResetServer::ResetServer() { start(); }
ResetServer::~ResetServer() { stop(); }

std::string ResetServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void ResetServer::serve(int fd) {
  std::string head, rest;
  // The result is ignored on purpose of the flow: a client that leaves early still gets an entry,
  // with an empty head, and the same reset.
  read_head(fd, head, rest);
  record(head);
  // A zero linger time makes close() send a reset instead of an orderly end.
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

PartialReplyServer::PartialReplyServer(int status, std::string body_part, Ending ending)
    : status_(status), body_part_(std::move(body_part)), ending_(ending) {
  // Must follow the initialisers, because a worker can read these fields as soon as accepting
  // starts.
  start();
}
PartialReplyServer::~PartialReplyServer() { stop(); }

std::string PartialReplyServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

void PartialReplyServer::serve(int fd) {
  std::string head, rest;
  if (!read_head(fd, head, rest)) return;
  record(head);
  // Drain a request body so that its bytes cannot turn the close into an early reset.
  std::size_t at = head.find("\r\nContent-Length: ");
  if (at == std::string::npos) at = head.find("\r\ncontent-length: ");
  if (at != std::string::npos) {
    // 18 is the length of the line break, the header name, the colon and the space. stoul then
    // stops at the end of the line.
    std::size_t want = std::stoul(head.substr(at + 18));
    char buf[4096];
    // Body bytes that came with the head count too: with 5000 announced and 1000 in rest, 4000
    // more are read.
    while (rest.size() < want) {
      std::size_t got = read_some(fd, buf, sizeof buf);
      if (got == 0) return;
      rest.append(buf, got);
    }
  }
  // Announces 1000 bytes more than it sends, so a 20-byte part goes out with a length of 1020 and
  // the client keeps waiting for the remainder.
  const std::string reply = "HTTP/1.1 " + std::to_string(status_) +
                            " Status\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body_part_.size() + 1000) + "\r\n\r\n" + body_part_;
  if (!write_all(fd, reply)) return;
  // Holds the connection open and silent, dropping any input, until the client leaves or stop() is
  // called.
  if (ending_ == Ending::Stall) {
    char buf[256];
    while (read_some(fd, buf, sizeof buf) != 0) {
    }
    return;
  }
  // Give the client time to read the head before the reset discards what it has not read.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

FakeHttpProxy::FakeHttpProxy() { start(); }
FakeHttpProxy::~FakeHttpProxy() { stop(); }

std::string FakeHttpProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

void FakeHttpProxy::serve(int fd) {
  std::string head, rest;
  if (!read_head(fd, head, rest)) return;
  // Recorded before any check, so refused requests are listed as well.
  record(head);
  std::size_t sp1 = head.find(' ');
  // If no first space was found, sp1 + 1 wraps to 0, which is still a valid start; the check below
  // then catches both cases.
  std::size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  std::string method = head.substr(0, sp1);
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);

  std::string host;
  int port = 0;
  if (method == "CONNECT") {
    int up = split_host_port(target, host, port) ? connect_loopback(host, port) : -1;
    if (up < 0) {
      write_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    // Bytes the client sent right behind its CONNECT head are already out of the socket, so they
    // must go upstream before the relay, which reads only from sockets.
    if (write_all(up, rest)) relay(fd, up);
    ::close(up);
    return;
  }
  const std::string scheme = "http://";
  if (target.rfind(scheme, 0) != 0) {
    write_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::size_t slash = target.find('/', scheme.size());
  std::string authority = target.substr(scheme.size(), slash - scheme.size());
  std::string path = slash == std::string::npos ? "/" : target.substr(slash);
  int up = split_host_port(authority, host, port) ? connect_loopback(host, port) : -1;
  if (up < 0) {
    write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  std::string forwarded = method + " " + path + head.substr(sp2) + rest;
  if (write_all(up, forwarded)) relay(fd, up);
  ::close(up);
}

FakeSocks5Proxy::FakeSocks5Proxy() { start(); }
FakeSocks5Proxy::~FakeSocks5Proxy() { stop(); }

std::string FakeSocks5Proxy::url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port());
}

void FakeSocks5Proxy::serve(int fd) {
  // Never asks for more than is still missing, so the bytes of the next message stay in the socket
  // for the next read or for the relay.
  auto read_exact = [&](std::string& out, std::size_t n) {
    out.clear();
    char buf[512];
    while (out.size() < n) {
      std::size_t got = read_some(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got == 0) return false;
      out.append(buf, got);
    }
    return true;
  };
  std::string b;
  // Greeting: version, method count, methods. "No authentication" is chosen.
  if (!read_exact(b, 2) || b[0] != 5) return;
  // Through unsigned char, since a count above 127 could otherwise turn negative.
  std::size_t methods = static_cast<unsigned char>(b[1]);
  if (!read_exact(b, methods)) return;
  // The explicit length is needed because the text contains zero bytes, at which a plain C string
  // would end.
  if (!write_all(fd, std::string("\x05\x00", 2))) return;
  // Request: version, CONNECT, reserved, address type, address, port.
  if (!read_exact(b, 4) || b[0] != 5 || b[1] != 1) return;
  std::string host;
  // Type 1 carries four raw address bytes, turned into dotted text so that the loopback check can
  // compare it. Type 3 carries a length byte and a name.
  if (b[3] == 1) {
    if (!read_exact(b, 4)) return;
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, b.data(), text, sizeof text);
    host = text;
  } else if (b[3] == 3) {
    if (!read_exact(b, 1)) return;
    if (!read_exact(host, static_cast<unsigned char>(b[0]))) return;
  } else {
    return;
  }
  if (!read_exact(b, 2)) return;
  // High byte first: 0x1F and 0x90 give 31 * 256 + 144 = 8080.
  int port = (static_cast<unsigned char>(b[0]) << 8) | static_cast<unsigned char>(b[1]);
  // Keeps the wanted destination even if it is refused below, so a test can see whether the client
  // passed on a name or an address.
  record(host + ":" + std::to_string(port));
  int up = connect_loopback(host, port);
  if (up < 0) {
    write_all(fd, std::string("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10));
    return;
  }
  // The second byte tells the client the outcome, 0 here and 2 in the refusal above. It must go
  // out before any relayed data.
  if (write_all(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10))) relay(fd, up);
  ::close(up);
}

}  // namespace brindle_test
