#include "brindle/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "brindle_test/fake_http.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proc_memory.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/temp_dir.hpp"

namespace brindle::http {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeHttpProxy;
using brindle_test::FakeHttpServer;
using brindle_test::FakeSocks5Proxy;
using brindle_test::Reply;
using brindle_test::ResetServer;

Client make(ProxyMode mode = ProxyMode::Off, std::string proxy = {},
            std::chrono::milliseconds timeout = 5s) {
  auto c = Client::build({timeout, mode, std::move(proxy)});
  EXPECT_TRUE(c) << c.error().format_chain();
  return *c;
}

// Answers every request with 200 and a body of `total` bytes, sent in 64 KiB pieces for as long
// as the client takes them; with `declare`, the head gives the length, otherwise the body runs to
// the end of the connection.
class StreamingServer : public brindle_test::TcpFake {
 public:
  StreamingServer(std::uint64_t total, bool declare) : total_(total), declare_(declare) { start(); }
  ~StreamingServer() override { stop(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/big"; }
  std::uint64_t sent() const { return sent_; }

 protected:
  void serve(int fd) override {
    std::string head, rest;
    if (!read_head(fd, head, rest)) return;
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    reply += declare_ ? "Content-Length: " + std::to_string(total_) + "\r\n" : "Connection: close\r\n";
    if (!write_all(fd, reply + "\r\n")) return;
    const std::string piece(64 * 1024, 'x');
    for (std::uint64_t left = total_; left > 0;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
      if (!write_all(fd, std::string_view(piece).substr(0, n))) return;
      sent_ += n;
      left -= n;
    }
  }

 private:
  std::uint64_t total_;
  bool declare_;
  std::atomic<std::uint64_t> sent_{0};
};

TEST(HttpClient, BodyPastTheLimitFailsEarlyWithoutHoldingIt) {
  constexpr std::uint64_t kLimit = 1 << 20;
  constexpr std::uint64_t kOffered = 256ull << 20;
  ClientOptions options;
  options.max_body_bytes = kLimit;
  auto client = Client::build(options);
  ASSERT_TRUE(client);
  for (bool declare : {true, false}) {
    SCOPED_TRACE(declare ? "declared length" : "length not declared");
    StreamingServer server(kOffered, declare);
    brindle_test::reset_peak_rss();
    const long before_kib = brindle_test::status_kib("VmRSS");
    auto r = client->get(server.url());
    const long peak_kib = brindle_test::status_kib("VmHWM") - before_kib;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().format_chain(), "response body larger than 1048576 bytes");
    // Loopback socket buffers hold a few MiB at most beyond what the client read.
    EXPECT_LT(server.sent(), 32ull << 20);
    EXPECT_LT(peak_kib, 32 * 1024);
  }

  // A body of exactly the limit is whole, and 0 means no limit.
  for (std::uint64_t limit : {kLimit, std::uint64_t{0}}) {
    options.max_body_bytes = limit;
    auto c = Client::build(options);
    ASSERT_TRUE(c);
    for (bool declare : {true, false}) {
      StreamingServer server(kLimit, declare);
      auto r = c->get(server.url());
      ASSERT_TRUE(r) << r.error().format_chain();
      EXPECT_EQ(r->body.size(), kLimit);
      EXPECT_FALSE(r->body_error);
    }
  }
}

// Under a limit, a declared length is reserved at once, so the body never sits in a buffer
// grown past it by doubling (a large artifact would briefly be held twice); without a declared
// length, or without a limit, the body grows as it arrives.
TEST(HttpClient, DeclaredLengthUnderTheLimitIsReservedOnce) {
  constexpr std::uint64_t kSize = 1'000'003;
  struct Case { std::uint64_t limit; bool declare; bool exact; };
  for (Case c : {Case{4u << 20, true, true}, Case{4u << 20, false, false}, Case{0, true, false}}) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << (c.declare ? " declared" : " undeclared"));
    ClientOptions options;
    options.max_body_bytes = c.limit;
    auto client = Client::build(options);
    ASSERT_TRUE(client);
    StreamingServer server(kSize, c.declare);
    auto r = client->get(server.url());
    ASSERT_TRUE(r) << r.error().format_chain();
    ASSERT_EQ(r->body.size(), kSize);
    if (c.exact) {
      EXPECT_EQ(r->body.capacity(), kSize);
    } else {
      EXPECT_GT(r->body.capacity(), kSize);
    }
  }
}

// Proxy variables set for one test and put back afterwards.
class ProxyEnv : public ::testing::Test {
 protected:
  void set(const char* name, const std::string& value) { env_.set(name, value); }
  brindle_test::ScopedProxyEnv env_;
};

TEST(HttpClient, SendsMethodTargetHeadersAndBodyAsGiven) {
  FakeHttpServer server;
  server.route("POST", "/a", Reply::json(201, {{"ok", true}}));
  server.route("GET", "//b", Reply::text(200, "fine"));
  Client c = make();

  auto r = c.post_json(server.base_url() + "/a?x=1&y=%20", {{"Authorization", "Bearer k"}},
                       nlohmann::json{{"b", 1}, {"a", {{"z", nullptr}, {"c", "ю"}}}});
  ASSERT_TRUE(r) << r.error().format_chain();
  EXPECT_EQ(r->status, 201);
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->body, R"({"ok":true})");
  auto g = c.get(server.base_url() + "//b");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->text(), "fine");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/a?x=1&y=%20");
  EXPECT_EQ(reqs[0].query, "x=1&y=%20");
  EXPECT_EQ(reqs[0].body, R"({"a":{"c":"ю","z":null},"b":1})");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer k");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].header("Expect"));
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].path, "//b");
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_FALSE(reqs[1].header("Authorization"));
}

TEST(HttpClient, PatchSendsItsBodyWithTheContentType) {
  FakeHttpServer server;
  server.route("PATCH", "/v1/me/profile", Reply::json(200, {{"id", "u"}}));
  auto r = make().patch(server.base_url() + "/v1/me/profile", {{"Authorization", "Bearer t"}},
                        "application/json", R"({"bio":null})");
  ASSERT_TRUE(r) << r.error().format_chain();
  EXPECT_EQ(r->status, 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].body, R"({"bio":null})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t");
}

// No scheme is guessed: an address without one, or with another scheme, fails before anything
// is sent, and the text never repeats the address (it may hold user information).
TEST(HttpClient, UrlWithoutHttpSchemeIsRefusedWithNothingSent) {
  FakeHttpServer server;
  server.route("GET", "/", Reply::text(200, "reached"));
  const std::string hostport = "127.0.0.1:" + std::to_string(server.port());
  // libcurl's reason for an address without a scheme varies with its digits ("Bad scheme",
  // "Unsupported URL scheme"); only the refusal and its prefix are fixed.
  struct Case {
    std::string url;
    std::string text;  // empty: any "invalid URL: " text
  };
  const std::vector<Case> cases = {
      {hostport + "/", ""},
      {"user:secret@" + hostport + "/", ""},
      {"localhost:" + std::to_string(server.port()) + "/", ""},
      {"ftp://" + hostport + "/", "invalid URL: Unsupported URL scheme"},
      {"http://exa mple.com/", "invalid URL: Bad hostname"},
      {"", ""},
  };
  for (const auto& c : cases) {
    for (int method = 0; method < 2; ++method) {
      auto r = method == 0 ? make().get(c.url) : make().patch(c.url, {}, "application/json", "{}");
      ASSERT_FALSE(r) << c.url;
      const std::string text = r.error().format_chain();
      if (c.text.empty()) {
        EXPECT_TRUE(text.starts_with("invalid URL: ")) << text;
        EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
      } else {
        EXPECT_EQ(text, c.text) << c.url;
      }
    }
  }
  EXPECT_TRUE(server.requests().empty());
  // The same address with its scheme works.
  auto ok = make().get("HTTP://" + hostport + "/");
  ASSERT_TRUE(ok) << ok.error().format_chain();
  EXPECT_EQ(ok->text(), "reached");
}

TEST(HttpClient, RawAndMultipartBodies) {
  FakeHttpServer server;
  server.route("POST", "/up", Reply::text(200, ""));
  brindle_test::TempDir dir;
  brindle_test::write_file(dir / "clip.mp4", std::string("\x00\x01mp4", 5));
  Client c = make();

  std::string raw("Ogg\x00\xff", 5);
  ASSERT_TRUE(c.post(server.base_url() + "/up", {}, "audio/ogg", raw));
  ASSERT_TRUE(c.post_multipart(server.base_url() + "/up", {},
                               {{"chat_id", "42", {}, {}, {}},
                                {"document", {}, dir / "clip.mp4", "call.mp4", "video/mp4"},
                                {"blob", "abc", {}, "", "text/plain"}}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, raw);
  EXPECT_EQ(reqs[0].header("Content-Type"), "audio/ogg");
  EXPECT_TRUE(reqs[1].header("Content-Type")->starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(reqs[1].parts.size(), 3u);
  std::map<std::string, brindle_test::RecordedPart> parts;
  for (auto& p : reqs[1].parts) parts[p.name] = p;
  EXPECT_EQ(parts["chat_id"].content, "42");
  EXPECT_EQ(parts["document"].content, std::string("\x00\x01mp4", 5));
  EXPECT_EQ(parts["document"].filename, "call.mp4");
  EXPECT_EQ(parts["document"].content_type, "video/mp4");
  EXPECT_EQ(parts["blob"].content, "abc");
}

TEST(HttpClient, StatusesAndBodiesOutsideSuccessAreResponses) {
  FakeHttpServer server;
  server.route("GET", "/x", Reply::text(503, std::string("busy \xff", 6)));
  auto r = make().get(server.base_url() + "/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->text(), "busy \xEF\xBF\xBD");  // broken bytes become U+FFFD
  auto missing = make().get(server.base_url() + "/nothing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST(HttpClient, TransportFailuresCarryTheWordsCallersLookFor) {
  FakeHttpServer slow;
  Reply late = Reply::text(200, "late");
  late.delay = 10s;
  slow.route("GET", "/slow", late);
  auto t = make(ProxyMode::Off, {}, 200ms).get(slow.base_url() + "/slow");
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().format_chain().find("timed out"), std::string::npos) << t.error().format_chain();

  ResetServer reset;
  auto r = make().post(reset.base_url() + "/v1/stt", {}, "application/json", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().format_chain().find("Connection reset"), std::string::npos)
      << r.error().format_chain();

  int closed_port;
  {
    ResetServer gone;
    closed_port = gone.port();
  }
  auto refused = make().get("http://127.0.0.1:" + std::to_string(closed_port) + "/");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().format_chain().find("onnect"), std::string::npos)
      << refused.error().format_chain();
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedWithoutItsValue) {
  FakeHttpServer server;
  auto r = make().get(server.base_url() + "/", {{"Authorization", "Token abc\r\nX-Evil: 1"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().format_chain(), "invalid HTTP header Authorization");
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, ReasonPhrases) {
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(204), "204 No Content");
  EXPECT_EQ(status_with_reason(504), "504 Gateway Timeout");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
  EXPECT_EQ(reason_phrase(299), "");
}

TEST(ProxyText, NormalizedOrRefused) {
  struct Case {
    std::string in, out;  // out empty: refused
  } cases[] = {
      {"127.0.0.1:3128", "http://127.0.0.1:3128/"},
      {"http://user:pw@proxy.example:8080", "http://user:pw@proxy.example:8080/"},
      {"HTTPS://proxy.example:443", "https://proxy.example:443/"},
      {"socks5://127.0.0.1", "socks5://127.0.0.1:1080/"},
      {"socks5h://h:9050", "socks5h://h:9050/"},
      {"socks4a://h", "socks4a://h:1080/"},
      {"ftp://proxy.example:21", ""},
      {"http://user:p@ss@proxy.example:8080", ""},
      {"", ""},
      {"http://", ""},
      {"not a url", ""},
  };
  for (const auto& c : cases) {
    auto r = normalize_proxy_url(c.in);
    if (c.out.empty()) {
      EXPECT_FALSE(r) << c.in << " -> " << *r;
      if (!r) {
        EXPECT_EQ(r.error().format_chain().find("ss@"), std::string::npos);
      }
    } else {
      ASSERT_TRUE(r) << c.in << ": " << r.error().format_chain();
      EXPECT_EQ(*r, c.out);
    }
  }
  EXPECT_FALSE(Client::build({1s, ProxyMode::Explicit, "ftp://h:1"}));
}

TEST(ProxyText, MaskedForLogs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"http://user:pass@host:3128", "http://***@host:3128"},
      {"http://user@host:3128", "http://***@host:3128"},
      {"http://user:p@ss@host:3128", "http://***@host:3128"},  // "@" inside the password
      {"http://u:p@ss@host:3128/x@y", "http://***@host:3128/x@y"},
      {"http://@host:3128", "http://@host:3128"},
      {"user:pass@host:3128", "***@host:3128"},
      {"us@er:pa@ss@host", "***@host"},
      {"host:3128", "host:3128"},
      {"http://host:3128", "http://host:3128"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_proxy_url(c.in), c.out) << c.in;
}

TEST_F(ProxyEnv, OffIgnoresTheEnvironment) {
  FakeHttpServer server;
  server.route("GET", "/", Reply::text(200, "direct"));
  FakeHttpProxy proxy;
  set("http_proxy", proxy.url());
  set("HTTP_PROXY", proxy.url());
  set("ALL_PROXY", proxy.url());
  auto r = make(ProxyMode::Off).get(server.base_url() + "/");
  ASSERT_TRUE(r) << r.error().format_chain();
  EXPECT_EQ(r->body, "direct");
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(ProxyEnv, EnvironmentInEitherCase) {
  FakeHttpServer server;
  server.route("GET", "/p", Reply::text(200, "via"));
  for (const char* var : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    SCOPED_TRACE(var);
    FakeHttpProxy proxy;
    set(var, proxy.url());
    auto r = make(ProxyMode::Environment).get(server.base_url() + "/p");
    ASSERT_TRUE(r) << r.error().format_chain();
    EXPECT_EQ(r->body, "via");
    auto heads = proxy.request_heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_TRUE(heads[0].starts_with("GET " + server.base_url() + "/p HTTP/1.1\r\n")) << heads[0];
    env_.unset(var);
  }
}

TEST_F(ProxyEnv, EnvironmentBypassAndNoVariables) {
  FakeHttpServer server;
  server.route("GET", "/", Reply::text(200, "direct"));
  FakeHttpProxy proxy;
  ASSERT_TRUE(make(ProxyMode::Environment).get(server.base_url() + "/"));
  set("HTTP_PROXY", proxy.url());
  set("NO_PROXY", "127.0.0.1");
  ASSERT_TRUE(make(ProxyMode::Environment).get(server.base_url() + "/"));
  // HTTPS_PROXY serves only https targets.
  env_.unset("HTTP_PROXY");
  env_.unset("NO_PROXY");
  set("HTTPS_PROXY", proxy.url());
  ASSERT_TRUE(make(ProxyMode::Environment).get(server.base_url() + "/"));
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ProxyEnv, ExplicitProxyWinsOverTheEnvironment) {
  FakeHttpServer server;
  server.route("GET", "/m", Reply::text(200, "ok"));
  FakeHttpProxy env_proxy, http_proxy;
  FakeSocks5Proxy socks;
  set("HTTP_PROXY", env_proxy.url());
  set("NO_PROXY", "*");

  std::string hostport = http_proxy.url().substr(7);  // no scheme: read as http
  ASSERT_TRUE(make(ProxyMode::Explicit, "user:pw@" + hostport).get(server.base_url() + "/m"));
  auto heads = http_proxy.request_heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET " + server.base_url() + "/m ")) << heads[0];
  EXPECT_NE(heads[0].find("Proxy-Authorization: Basic dXNlcjpwdw=="), std::string::npos);

  ASSERT_TRUE(make(ProxyMode::Explicit, socks.url("socks5")).get(server.base_url() + "/m"));
  ASSERT_TRUE(make(ProxyMode::Explicit, socks.url("socks5h")).get("http://localhost:" +
                                                                   std::to_string(server.port()) + "/m"));
  EXPECT_EQ(socks.targets(),
            (std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port()),
                                      "localhost:" + std::to_string(server.port())}));
  EXPECT_EQ(env_proxy.connections(), 0);
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ProxyEnv, ProxyCredentialsNeverReachErrorTexts) {
  FakeHttpServer server;
  set("HTTP_PROXY", "ftp://agent:s3cr3t-pw@127.0.0.1:1");
  auto r = make(ProxyMode::Environment).get(server.base_url() + "/");
  ASSERT_FALSE(r);
  std::string text = r.error().format_chain();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("agent"), std::string::npos) << text;

  ResetServer reset;
  auto e = make(ProxyMode::Explicit, "http://agent:s3cr3t-pw@127.0.0.1:" + std::to_string(reset.port()))
               .get(server.base_url() + "/");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().format_chain().find("s3cr3t"), std::string::npos) << e.error().format_chain();
}

}  // namespace
}  // namespace brindle::http
