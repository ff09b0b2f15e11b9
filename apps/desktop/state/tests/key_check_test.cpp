/*
 * Tests the check that asks Deepgram and OpenAI whether the stored keys are accepted, with local
 * servers in place of both services. A test fills the settings, runs the check against the fakes'
 * addresses and compares the two flags and messages, then reads what the servers received. Both
 * halves are examined together, because an empty key, a bad address or a proxy on one side must
 * not change the answer for the other.
 */
#include "brindle/app/key_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "brindle_test/fake_http.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/stderr_capture.hpp"

namespace brindle::app {
namespace {

using brindle_test::Reply;

// Answers 200 to anything and keeps each request head byte for byte (an HTTP server library
// trims header values, which would hide a key of blanks).
class RawHeadServer : public brindle_test::TcpFake {
 public:
  // Started and stopped here and not left to the base class: serve is virtual, so serving must
  // have ended before this part of the object is destroyed.
  RawHeadServer() { start(); }
  ~RawHeadServer() override { stop(); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  std::vector<std::string> heads() const { return recorded(); }

 protected:
  void serve(int fd) override {
    std::string head, rest;
    // A connection that ends before a full head has arrived is dropped without a record or an
    // answer.
    if (!read_head(fd, head, rest)) return;
    // Recorded before the answer is written, so the head is already stored when the client's check
    // returns and the test reads it.
    record(head);
    write_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
};

class KeyCheckTest : public ::testing::Test {
 protected:
  // Points the OpenAI address at the fake; tests that need another address or a proxy change the
  // returned copy.
  AiSettings settings(std::string deepgram_key, std::string openai_key) {
    AiSettings s;
    s.deepgram_key = std::move(deepgram_key);
    s.openai_key = std::move(openai_key);
    s.openai_base_url = openai_.base_url();
    s.mode = "account";  // plays no part
    return s;
  }
  // Uses one limit for both services, far longer than a local answer takes, so the timeout plays
  // no part unless a test passes its own.
  AiKeyCheck check(const AiSettings& s) { return check_ai_keys(s, {deepgram_.base_url(), kLimit, kLimit}); }

  static constexpr std::chrono::milliseconds kLimit{10'000};
  brindle_test::ScopedProxyEnv env_;
  brindle_test::FakeDeepgram deepgram_;
  brindle_test::FakeOpenAi openai_;
};

TEST_F(KeyCheckTest, RequestsCarryTheKeysAsGiven) {
  auto got = check(settings("dg-1", "sk-1"));
  EXPECT_EQ(got, (AiKeyCheck{true, true, "ок", "ок"}));
  // The message is in Cyrillic: two letters of two bytes each in UTF-8. The Latin "ok" would be 2
  // bytes and look the same on screen.
  EXPECT_EQ(std::string("ок").size(), 4u);
  auto dg = deepgram_.requests();
  ASSERT_EQ(dg.size(), 1u);
  EXPECT_EQ(dg[0].method, "GET");
  EXPECT_EQ(dg[0].target, "/v1/projects");
  EXPECT_EQ(dg[0].header("Authorization"), "Token dg-1");
  auto oa = openai_.requests();
  ASSERT_EQ(oa.size(), 1u);
  EXPECT_EQ(oa[0].method, "GET");
  EXPECT_EQ(oa[0].target, "/models");
  EXPECT_EQ(oa[0].header("Authorization"), "Bearer sk-1");

  // A key of blanks is present: it is sent as it is and the service's answer decides.
  RawHeadServer raw;
  AiSettings blanks = settings("   ", "   ");
  blanks.openai_base_url = raw.base_url();
  got = check_ai_keys(blanks, {raw.base_url(), kLimit, kLimit});
  EXPECT_EQ(got, (AiKeyCheck{true, true, "ок", "ок"}));
  auto heads = raw.heads();
  // Both checks go to the same server here, so the order of the heads is the order of the
  // requests: Deepgram first, then OpenAI.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_TRUE(heads[0].starts_with("GET /v1/projects HTTP/1.1\r\n")) << heads[0];
  // Four spaces: one separates the scheme from the key and three are the key itself. A trimmed key
  // would leave fewer.
  EXPECT_NE(heads[0].find("\r\nAuthorization: Token    \r\n"), std::string::npos) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("GET /models HTTP/1.1\r\n")) << heads[1];
  EXPECT_NE(heads[1].find("\r\nAuthorization: Bearer    \r\n"), std::string::npos) << heads[1];
}

TEST_F(KeyCheckTest, Outcomes) {
  struct Case {
    const char* name;
    std::string deepgram_key, openai_key;
    int deepgram_status, openai_status;
    std::string base_suffix;  // appended to the OpenAI base URL
    AiKeyCheck expected;
    // Requests expected at each fake. Zero goes with an empty key: the answer is then given
    // without asking the service, even though the fake would have replied 200.
    std::size_t deepgram_requests, openai_requests;
  };
  const Case cases[] = {
      {"both empty", "", "", 200, 200, "", {false, false, "ключ не задан", "ключ не задан"}, 0, 0},
      {"only openai", "", "sk", 200, 200, "", {false, true, "ключ не задан", "ок"}, 0, 1},
      {"only deepgram", "dg", "", 200, 200, "", {true, false, "ок", "ключ не задан"}, 1, 0},
      {"refused keys", "dg", "sk", 401, 403, "",
       {false, false, "deepgram auth check failed with status 401 Unauthorized",
        "openai auth check failed with status 403 Forbidden"}, 1, 1},
      {"other success status", "dg", "sk", 204, 201, "",
       {false, false, "deepgram auth check failed with status 204 No Content",
        "openai auth check failed with status 201 Created"}, 1, 1},
  };
  for (const auto& c : cases) {
    // The fakes are shared by the rows, so requests of the previous row must go before this one is
    // counted.
    deepgram_.clear_requests();
    openai_.clear_requests();
    // The status decides alone, as the body is empty. The 204 and 201 rows show that a success
    // code other than 200 still counts as a failed check.
    deepgram_.route("GET", "/v1/projects", Reply::text(c.deepgram_status, ""));
    openai_.route("GET", "/models", Reply::text(c.openai_status, ""));
    auto s = settings(c.deepgram_key, c.openai_key);
    s.openai_base_url += c.base_suffix;
    EXPECT_EQ(check(s), c.expected) << c.name;
    EXPECT_EQ(deepgram_.requests().size(), c.deepgram_requests) << c.name;
    EXPECT_EQ(openai_.requests().size(), c.openai_requests) << c.name;
  }
}

TEST_F(KeyCheckTest, BaseUrlIsUsedAsItStands) {
  auto s = settings("", "sk");
  // The path is appended without tidying: a base ending in "/" plus "/models" gives "//models".
  s.openai_base_url += "/";
  auto got = check(s);
  // Nothing answers "//models", so the check fails, but the request went there.
  EXPECT_FALSE(got.openai_ok);
  EXPECT_EQ(got.openai_msg, "openai auth check failed with status 404 Not Found");
  ASSERT_EQ(openai_.requests().size(), 1u);
  EXPECT_EQ(openai_.requests()[0].path, "//models");

  s = settings("dg", "sk");
  // Cannot be turned into a request at all, so the failure comes from the client and not from a
  // status; the Deepgram half must still succeed.
  s.openai_base_url = "not a url";
  got = check(s);
  EXPECT_TRUE(got.deepgram_ok);
  EXPECT_EQ(got.deepgram_msg, "ок");
  EXPECT_FALSE(got.openai_ok);
  EXPECT_TRUE(got.openai_msg.starts_with("openai verify request failed: ")) << got.openai_msg;
}

TEST_F(KeyCheckTest, ProxyCarriesOnlyTheOpenAiCheck) {
  brindle_test::FakeHttpProxy proxy;
  auto s = settings("dg", "sk");
  s.openai_proxy = proxy.url();
  EXPECT_EQ(check(s), (AiKeyCheck{true, true, "ок", "ок"}));
  // One request passed through the proxy although two checks ran, so the Deepgram one went
  // directly.
  ASSERT_EQ(proxy.request_heads().size(), 1u);
  // A request sent through an HTTP proxy carries the full address in its first line and not just
  // the path.
  EXPECT_TRUE(proxy.request_heads()[0].starts_with("GET " + openai_.base_url() + "/models HTTP/1.1"))
      << proxy.request_heads()[0];
  EXPECT_EQ(deepgram_.requests().size(), 1u);
}

TEST_F(KeyCheckTest, UnusableProxyIsLoggedMaskedAndTheCheckStillRuns) {
  struct Case {
    // The whole expected stderr output, so an extra line would fail the case too.
    std::string proxy, line;
  };
  const Case cases[] = {
      {"ftp://u:pw@127.0.0.1:1",
       "brindle: invalid openai proxy url ftp://***@127.0.0.1:1, ignoring: unsupported proxy scheme\n"},
      {"u:p@ss@h:99999", "brindle: invalid openai proxy url ***@h:99999, ignoring: invalid proxy URL: Port number was not a decimal number between 0 and 65535\n"},
  };
  for (const auto& c : cases) {
    openai_.clear_requests();
    auto s = settings("", "sk");
    s.openai_proxy = c.proxy;
    brindle_test::StderrCapture err;
    auto got = check(s);
    const std::string log = err.take();
    EXPECT_EQ(log, c.line) << c.proxy;
    EXPECT_EQ(log.find("pw"), std::string::npos);
    // The second address has an "@" inside the password, so masking has to cut at the last one:
    // "u:p@ss@h" becomes "***@h". Cutting at the first would leave "ss" in the log.
    EXPECT_EQ(log.find("p@ss"), std::string::npos);
    // The unusable proxy is left out and the request goes straight to the fake, which answers it.
    EXPECT_TRUE(got.openai_ok) << got.openai_msg;
    EXPECT_EQ(openai_.requests().size(), 1u);
  }
}

TEST_F(KeyCheckTest, ServiceThatNeverAnswersIsCutOffByTheLimit) {
  // Answers after 30 seconds against a limit of 300 ms, so the result can only come from the
  // client's own timeout.
  deepgram_.route("GET", "/v1/projects", Reply{200, "", "application/json", std::chrono::seconds(30)});
  openai_.route("GET", "/models", Reply{200, "", "application/json", std::chrono::seconds(30)});
  const std::chrono::milliseconds limit{300};
  auto got = check_ai_keys(settings("dg", "sk"), {deepgram_.base_url(), limit, limit});
  EXPECT_FALSE(got.deepgram_ok);
  EXPECT_TRUE(got.deepgram_msg.starts_with("deepgram verify request failed: Operation timed out")) << got.deepgram_msg;
  EXPECT_FALSE(got.openai_ok);
  EXPECT_TRUE(got.openai_msg.starts_with("openai verify request failed: Operation timed out")) << got.openai_msg;
  // The production limits are the clients' key-check ones.
  KeyCheckEndpoints defaults;
  EXPECT_EQ(defaults.deepgram_base_url, "https://api.deepgram.com");
  EXPECT_EQ(defaults.deepgram_timeout, std::chrono::seconds(15));
  EXPECT_EQ(defaults.openai_timeout, std::chrono::seconds(15));
}

}  // namespace
}  // namespace brindle::app
