/*
 * Checks the chat completion client: the exact request it sends, how it unpacks the JSON held as a
 * string inside the answer, its error texts, and its choice of proxy. Fake servers and proxies run
 * in-process and record what reaches them. An explicit proxy wins over the environment, while a
 * missing or refused one falls back to it. Proxy problems are written to stderr during
 * construction, so the tests capture stderr around the constructor and send requests afterwards.
 */
#include "brindle/ai/openai.hpp"

#include <gtest/gtest.h>

#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"

namespace brindle::ai {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeOpenAi;
using brindle_test::Reply;
using nlohmann::json;

// "b" is written before "a", yet the expected request body has "a" first: nlohmann's default
// object type keeps its keys sorted.
const json kSchema = json::parse(R"({"type":"object","properties":{"b":{"type":"string"},"a":{"type":"string"}}})");

TEST(OpenAi, CompletionRequestAndAnswer) {
  FakeOpenAi api;
  api.answer("report", {{"summary", "ок"}, {"items", {1, 2}}});
  OpenAiClient c("sk-1", api.base_url(), std::nullopt);
  auto r = c.complete_json("gpt-x", "система", "текст", kSchema, "report");
  ASSERT_TRUE(r) << r.error().format_chain();
  EXPECT_EQ(*r, (json{{"summary", "ок"}, {"items", {1, 2}}}));
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/chat/completions");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Compared as raw text, so key order, the strict flag and unescaped Cyrillic all count. Sorted
  // keys are what make the serialized body predictable enough for this.
  EXPECT_EQ(reqs[0].body,
            R"({"messages":[{"content":"система","role":"system"},{"content":"текст","role":"user"}],)"
            R"("model":"gpt-x","response_format":{"json_schema":{"name":"report","schema":)"
            R"({"properties":{"a":{"type":"string"},"b":{"type":"string"}},"type":"object"},"strict":true},)"
            R"("type":"json_schema"}})");
}

// The base URL is used as given. A trailing slash yields a double slash in the path, so the routes
// are registered with two.
TEST(OpenAi, UrlsJoinedByPlainConcatenation) {
  FakeOpenAi api;
  api.route("POST", "//chat/completions", Reply::json(200, FakeOpenAi::completion("{}")));
  api.route("GET", "//models", Reply::text(200, ""));
  OpenAiClient c("k", api.base_url() + "/", std::nullopt);
  EXPECT_TRUE(c.complete_json("m", "s", "u", kSchema, "n"));
  EXPECT_TRUE(c.verify());
  auto reqs = api.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "//chat/completions");
  EXPECT_EQ(reqs[1].target, "//models");
}

TEST(OpenAi, AnswerCases) {
  FakeOpenAi api;
  std::string long_body(600, 'e');
  // Places a value at choices[0].message.content. Real answers put a string there; null and 42
  // exercise the type check.
  auto with_content = [](json content) {
    return Reply::json(200, {{"choices", {{{"message", {{"content", content}}}}}}});
  };
  Reply slow = with_content("{}");
  slow.delay = 5s;
  // Content with whitespace around it and status 201 still counts as success, unlike the check in
  // verify, which accepts nothing but 200.
  Reply created = with_content("  [1, {\"a\": true}]\n");
  created.status = 201;
  struct Case {
    Reply reply;
    std::string text;  // empty: success; else the chain or its start
    bool prefix_only = false;
  } cases[] = {
      {created, ""},
      {with_content("Вот ответ: {\"a\":1} — готово"), "failed to parse model content as JSON: ", true},
      {with_content(nullptr), "openai response missing choices[0].message.content string"},
      {with_content(42), "openai response missing choices[0].message.content string"},
      {Reply::json(200, {{"choices", json::array()}}), "openai response missing choices[0].message.content string"},
      {Reply::text(200, "not json"), "failed to parse openai chat completion response: ", true},
      {Reply::text(500, long_body), "openai complete_json returned status 500 Internal Server Error: " + long_body.substr(0, 500)},
      {Reply::text(429, "slow down"), "openai complete_json returned status 429 Too Many Requests: slow down"},
      {slow, "openai complete_json request failed: Operation timed out", true},
  };
  OpenAiClient c("k", api.base_url(), std::nullopt, 300ms);
  // Rows with empty text expect a parsed value and skip the error checks. The 600-byte body must
  // be cut to its first 500 characters, and JSON wrapped in prose is an error, not something to
  // search for an object.
  for (const auto& k : cases) {
    api.route("POST", "/chat/completions", k.reply);
    auto r = c.complete_json("m", "s", "u", kSchema, "n");
    if (k.text.empty()) {
      ASSERT_TRUE(r) << r.error().format_chain();
      EXPECT_EQ(*r, json::parse(R"([1,{"a":true}])"));
      continue;
    }
    ASSERT_FALSE(r) << k.text;
    std::string got = r.error().format_chain();
    if (k.prefix_only) EXPECT_TRUE(got.starts_with(k.text)) << got;
    else EXPECT_EQ(got, k.text);
  }
}

TEST(OpenAi, VerifyNeedsExactly200) {
  FakeOpenAi api;
  // Built by the factory for key checks; the first request shows that it sends the bearer key to
  // /models.
  auto c = OpenAiClient::new_for_verify("key-v", api.base_url(), std::nullopt);
  EXPECT_TRUE(c.verify());
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].method, "GET");
  EXPECT_EQ(api.requests()[0].target, "/models");
  EXPECT_EQ(api.requests()[0].header("Authorization"), "Bearer key-v");
  for (auto [status, text] : {std::pair{204, "openai auth check failed with status 204 No Content"},
                              std::pair{401, "openai auth check failed with status 401 Unauthorized"}}) {
    api.route("GET", "/models", Reply::text(status, ""));
    auto v = c.verify();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().format_chain(), text);
  }
  brindle_test::ResetServer reset;
  auto v = OpenAiClient("k", reset.base_url(), std::nullopt).verify();
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().format_chain().starts_with("openai verify request failed: Recv failure"))
      << v.error().format_chain();
}

// The test framework creates a new fixture object per test, so the request counts of api_ and
// proxy_ do not carry over.
class OpenAiProxy : public ::testing::Test {
 protected:
  brindle_test::ScopedProxyEnv env_;
  FakeOpenAi api_;
  brindle_test::FakeHttpProxy proxy_;
};

TEST_F(OpenAiProxy, ExplicitProxyIsUsedAndTheEnvironmentIsNot) {
  brindle_test::FakeHttpProxy env_proxy;
  env_.set("HTTP_PROXY", env_proxy.url());
  // Drops the scheme, leaving host and port, to show that a proxy setting without a scheme is
  // accepted and treated as HTTP.
  std::string hostport = proxy_.url().substr(std::string("http://").size());
  testing::internal::CaptureStderr();
  OpenAiClient c("k", api_.base_url(), hostport);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(c.verify());
  ASSERT_EQ(proxy_.request_heads().size(), 1u);
  // A plain HTTP request through a proxy names the full URL in its request line, so this form
  // proves that the request was addressed to the proxy and not to the server.
  EXPECT_TRUE(proxy_.request_heads()[0].starts_with("GET " + api_.base_url() + "/models HTTP/1.1"));
  EXPECT_EQ(env_proxy.connections(), 0);

  // With socks5h the proxy receives the target host and port from the client; the recorded target
  // must be the fake API.
  brindle_test::FakeSocks5Proxy socks;
  EXPECT_TRUE(OpenAiClient("k", api_.base_url(), socks.url("socks5h")).verify());
  EXPECT_EQ(socks.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(api_.port())});
}

TEST_F(OpenAiProxy, NoProxyFollowsTheEnvironment) {
  env_.set("HTTP_PROXY", proxy_.url());
  testing::internal::CaptureStderr();
  // With no explicit proxy the environment decides, and nothing is logged because nothing was
  // refused.
  OpenAiClient c("k", api_.base_url(), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(c.verify());
  EXPECT_EQ(proxy_.request_heads().size(), 1u);
}

TEST_F(OpenAiProxy, RefusedProxyIsLoggedMaskedAndTheEnvironmentFollowed) {
  env_.set("http_proxy", proxy_.url());
  testing::internal::CaptureStderr();
  // The password contains an "@" itself. The mask has to reach the last one, since stopping at the
  // first would leave the password's tail in the log.
  OpenAiClient c("k", api_.base_url(), "http://agent:p@ss@127.0.0.1:3128");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "brindle: invalid openai proxy url http://***@127.0.0.1:3128, ignoring: invalid proxy URL: Bad hostname\n");
  // A refused proxy does not disable the client: the request goes out through the proxy named in
  // the environment.
  EXPECT_TRUE(c.verify());
  EXPECT_EQ(proxy_.request_heads().size(), 1u);

  testing::internal::CaptureStderr();
  // This URL is well formed but its scheme is not supported, so the reason differs. There are no
  // credentials in it, and it is logged unmasked.
  OpenAiClient ftp("k", api_.base_url(), "ftp://127.0.0.1:21");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "brindle: invalid openai proxy url ftp://127.0.0.1:21, ignoring: unsupported proxy scheme\n");
}

}  // namespace
}  // namespace brindle::ai
