/*
 * Drives the LLM client against a local fake account server and checks both the bytes it sends and
 * the results it hands back. Replies are set on the fake first, then the client is called, and the
 * recorded requests are read last. The failure table also fixes the error texts, which are
 * compared as whole chains where their wording is predictable. The health test covers the plain
 * GET, which carries no token and must bypass proxies.
 */
#include "brindle/ai/server_llm.hpp"

#include <gtest/gtest.h>

#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"

namespace brindle::ai {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeAccountServer;
using brindle_test::Reply;
using nlohmann::json;

// Parsed from upper case, while the request body below expects lower case, so the id has to be
// normalised when written.
const Uuid kId = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");

TEST(ServerLlm, RequestBodyAndAnswerAsItIs) {
  FakeAccountServer server;
  // This answer breaks the schema passed in the call. The client must return it untouched, since
  // it does not validate answers.
  server.llm_answer("classification", json::array({"not", "per", "schema"}));
  ServerLlmClient with_id(server.base_url(), "tok", kId);
  auto r = with_id.complete_json("gpt-fast", "sys", "user text", json{{"type", "object"}}, "classification");
  ASSERT_TRUE(r) << r.error().format_chain();
  EXPECT_EQ(*r, json::array({"not", "per", "schema"}));
  server.llm_answer("report", 17);
  // Without a recording id the key stays in the body as null and is not left out.
  ServerLlmClient without_id(server.base_url(), "tok", std::nullopt);
  ASSERT_TRUE(without_id.complete_json("m", "s", "u", json::object(), "report"));

  auto reqs = server.requests_to("/v1/llm");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body,
            R"({"model":"gpt-fast","recording_id":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
            R"("schema":{"type":"object"},"schema_name":"classification","system":"sys","user":"user text"})");
  EXPECT_EQ(reqs[1].body,
            R"({"model":"m","recording_id":null,"schema":{},"schema_name":"report","system":"s","user":"u"})");
}

TEST(ServerLlm, Failures) {
  FakeAccountServer server;
  std::string long_body(700, 'x');
  Reply slow = Reply::json(200, json::object());
  // Far longer than the client's 300 ms limit, so this reply can only end in a timeout.
  slow.delay = 5s;
  Reply created = Reply::json(201, {{"ok", 1}});
  // An empty text marks a reply that must succeed, which shows that 201 is accepted as well as
  // 200. prefix_only is for errors whose tail comes from the parser or the transport.
  struct Case {
    Reply reply;
    std::string text;
    bool prefix_only = false;
  } cases[] = {
      {created, ""},
      {Reply::text(500, long_body), "server llm 500 Internal Server Error: " + long_body},
      {Reply::text(402, "квота"), "server llm 402 Payment Required: квота"},
      {Reply::text(200, "{oops"), "parse server llm response: ", true},
      {slow, "server llm request: Operation timed out", true},
  };
  ServerLlmClient c(server.base_url(), "t", std::nullopt, 300ms);
  for (const auto& k : cases) {
    server.route("POST", "/v1/llm", k.reply);
    auto r = c.complete_json("m", "s", "u", json::object(), "n");
    if (k.text.empty()) {
      ASSERT_TRUE(r) << r.error().format_chain();
      continue;
    }
    ASSERT_FALSE(r);
    std::string got = r.error().format_chain();
    if (k.prefix_only) EXPECT_TRUE(got.starts_with(k.text)) << got;
    else EXPECT_EQ(got, k.text);
  }
}

TEST(ServerLlm, HealthWithoutAuthorization) {
  brindle_test::ScopedProxyEnv env;
  brindle_test::FakeHttpProxy proxy;
  // A client that honoured these variables would connect to the fake proxy and raise its
  // connection count above zero.
  env.set("HTTP_PROXY", proxy.url());
  env.set("http_proxy", proxy.url());
  FakeAccountServer server;
  ServerLlmClient c(server.base_url(), "t", kId);
  EXPECT_TRUE(c.health());
  EXPECT_TRUE(c.verify());
  auto reqs = server.requests_to("/health");
  // Two requests, because verify() asks the same endpoint as health().
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_EQ(proxy.connections(), 0);

  server.route("GET", "/health", Reply::text(503, "down"));
  auto h = c.health();
  ASSERT_FALSE(h);
  // Unlike the LLM errors, the health error leaves out the response body "down".
  EXPECT_EQ(h.error().format_chain(), "server health 503 Service Unavailable");
  brindle_test::ResetServer reset;
  auto t = ServerLlmClient(reset.base_url(), "t", kId).health();
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().format_chain().starts_with("server health: Recv failure")) << t.error().format_chain();
}

}  // namespace
}  // namespace brindle::ai
