#pragma once
// Raw TCP stand-ins on 127.0.0.1 (a free port) for what an HTTP server library cannot fake: a
// connection torn down with a reset, an HTTP proxy and a SOCKS5 proxy. The proxies forward only
// to loopback targets and record what they were asked for.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brindle_test {

// A TCP connection to 127.0.0.1:port (close-on-exec); -1 when it cannot be made.
int connect_loopback(int port);

class TcpFake {
 public:
  virtual ~TcpFake();
  TcpFake(const TcpFake&) = delete;
  TcpFake& operator=(const TcpFake&) = delete;
  int port() const;
  int connections() const;

 protected:
  TcpFake();
  // Serves one accepted connection on its own thread; the fd is closed afterwards.
  virtual void serve(int fd) = 0;
  // Starts accepting; call at the end of the derived constructor.
  void start();
  // Stops accepting and ends every connection; call at the start of the derived destructor.
  void stop();
  void record(std::string text);
  std::vector<std::string> recorded() const;
  // Reads what is there (at most n bytes); 0 at the end of the stream, on error or when stopping.
  std::size_t read_some(int fd, char* buf, std::size_t n) const;
  // Reads up to and including the blank line that ends an HTTP head; false when cut off.
  bool read_head(int fd, std::string& head, std::string& rest) const;
  bool write_all(int fd, std::string_view bytes) const;
  // Copies bytes both ways until one side ends.
  void relay(int a, int b) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Reads the request head, then resets the connection (RST, no reply).
class ResetServer : public TcpFake {
 public:
  ResetServer();
  ~ResetServer() override;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

 protected:
  void serve(int fd) override;
};

// Reads the request head, answers a status line and headers declaring a Content-Length longer
// than what follows, sends part of the body, then resets the connection or stalls (sends nothing
// more, keeping it open) until the client gives up or the server stops.
class PartialReplyServer : public TcpFake {
 public:
  enum class Ending { Reset, Stall };
  PartialReplyServer(int status, std::string body_part, Ending ending);
  ~PartialReplyServer() override;
  std::string base_url() const;  // "http://127.0.0.1:PORT"
  // The request heads received, request line first.
  std::vector<std::string> request_heads() const { return recorded(); }

 protected:
  void serve(int fd) override;

 private:
  int status_;
  std::string body_part_;
  Ending ending_;
};

// An HTTP proxy: absolute-form requests are passed on in origin form, CONNECT opens a tunnel.
class FakeHttpProxy : public TcpFake {
 public:
  FakeHttpProxy();
  ~FakeHttpProxy() override;
  std::string url() const;  // "http://127.0.0.1:PORT"
  // The request heads received, request line first ("GET http://127.0.0.1:1234/models HTTP/1.1").
  std::vector<std::string> request_heads() const { return recorded(); }

 protected:
  void serve(int fd) override;
};

// A SOCKS5 proxy without authentication (it accepts, and ignores, offered credentials).
class FakeSocks5Proxy : public TcpFake {
 public:
  FakeSocks5Proxy();
  ~FakeSocks5Proxy() override;
  std::string url(const std::string& scheme = "socks5") const;  // "socks5://127.0.0.1:PORT"
  // The targets asked for, "host:port" ("127.0.0.1:1234", or the name for socks5h).
  std::vector<std::string> targets() const { return recorded(); }

 protected:
  void serve(int fd) override;
};

}  // namespace brindle_test
