/*
 * Checks how Deepgram answers become speaker segments and how the client talks HTTP. The grouping
 * tests feed JSON straight to group_words_into_segments; the others run a real client against an
 * in-process fake server, then compare the recorded requests or the full error text. Those error
 * texts matter beyond this client, because transcribe_with_retry and humanize_stt_error choose
 * their action by searching them.
 */
#include "brindle/ai/deepgram.hpp"

#include <gtest/gtest.h>

#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"

namespace brindle::ai {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeDeepgram;
using brindle_test::Reply;
using nlohmann::json;

// The zero byte and 0xff would expose a track that was cut at a null or re-encoded as text on its
// way out.
const std::vector<std::uint8_t> kOgg = {'O', 'g', 'g', 'S', 0, 0xff, 1, 2};

// Wraps a bare word array in the results/channels/alternatives nesting that the grouping function
// walks through.
std::vector<Seg> group(const std::string& words_json, std::string_view prefix = "me") {
  json answer = json::parse(R"({"results":{"channels":[{"alternatives":[{"words":)" + words_json + "}]}]}}");
  return group_words_into_segments(answer, prefix);
}

// Words join while the speaker is unchanged and the gap is at most 1000 ms: from 1.0 to 2.0 joins,
// from 1.0 to 2.001 splits. Times are rounded to milliseconds, so 2.0625 s gives 2063 and 0.1234 s
// gives 123. The label is the prefix, a hyphen and the speaker number, which is why speaker -2
// reads "me--2". A word without text still adds the joining space, hence "a ".
TEST(DeepgramWords, GroupedBySpeakerAndGap) {
  struct Case {
    const char* name;
    std::string words;
    std::vector<Seg> out;
  } cases[] = {
      {"gap of exactly a second joins",
       R"([{"speaker":0,"start":0.5,"end":1.0,"punctuated_word":"Да,"},
           {"speaker":0,"start":2.0,"end":2.5,"punctuated_word":"конечно."}])",
       {{"me-0", 500, 2500, "Да, конечно."}}},
      {"a longer gap starts a segment with the same label",
       R"([{"speaker":0,"start":0.5,"end":1.0,"word":"a"},{"speaker":0,"start":2.001,"end":2.5,"word":"b"}])",
       {{"me-0", 500, 1000, "a"}, {"me-0", 2001, 2500, "b"}}},
      {"speakers in turn",
       R"([{"speaker":0,"start":0,"end":1,"word":"a"},{"speaker":1,"start":1,"end":2,"word":"b"},
           {"speaker":0,"start":2,"end":3,"word":"c"}])",
       {{"me-0", 0, 1000, "a"}, {"me-1", 1000, 2000, "b"}, {"me-0", 2000, 3000, "c"}}},
      {"halves away from zero",
       R"([{"speaker":3,"start":2.0625,"end":0.1234,"word":"x"}])", {{"me-3", 2063, 123, "x"}}},
      {"overlap joins; missing speaker is 0; no text adds only a blank",
       R"([{"start":5,"end":6,"word":"a"},{"speaker":0,"start":4,"end":7}])", {{"me-0", 5000, 7000, "a "}}},
      {"punctuated word first, else word",
       R"([{"speaker":1,"start":0,"end":1,"word":"w","punctuated_word":"W."},
           {"speaker":1,"start":1,"end":2,"word":"v","punctuated_word":7}])",
       {{"me-1", 0, 2000, "W. v"}}},
      {"float, huge or text speaker counts as 0; bad times give 0",
       R"([{"speaker":1.0,"start":"1","end":null,"word":"a"},
           {"speaker":18446744073709551615,"start":0,"end":0,"word":"b"},
           {"speaker":"2","start":0,"end":0,"word":"c"}])",
       {{"me-0", 0, 0, "a b c"}}},
      {"negative speaker kept",
       R"([{"speaker":-2,"start":0,"end":1,"word":"a"}])", {{"me--2", 0, 1000, "a"}}},
      {"times saturate; far gap does not overflow",
       R"([{"speaker":0,"start":-1e300,"end":-1e300,"word":"a"},{"speaker":0,"start":1e300,"end":1e300,"word":"b"}])",
       {{"me-0", INT64_MIN, INT64_MIN, "a"}, {"me-0", INT64_MAX, INT64_MAX, "b"}}},
      {"non-object words are all missing", R"([1, null])", {{"me-0", 0, 0, " "}}},
  };
  for (const auto& c : cases) EXPECT_EQ(group(c.words), c.out) << c.name;
  // The label prefix comes from the caller, not from the answer.
  EXPECT_EQ(group(R"([{"speaker":1,"start":0,"end":1,"word":"x"}])", "them")[0].speaker, "them-1");
}

TEST(DeepgramWords, MissingOrMalformedListGivesNothing) {
  // The path breaks at a different depth in each row, from an empty object to a words value of the
  // wrong type and an array at the top. None of them may throw; the result is an empty list.
  for (const char* answer : {R"({})", R"({"results":{}})", R"({"results":{"channels":[]}})",
                             R"({"results":{"channels":[{"alternatives":[{"words":{}}]}]}})", R"([])"}) {
    EXPECT_TRUE(group_words_into_segments(json::parse(answer), "me").empty()) << answer;
  }
}

TEST(Deepgram, TranscribeSendsTheTrackAsItIs) {
  FakeDeepgram dg;
  // Each word is speaker, start, end and text, with times in seconds, so 0.25 comes back as 250
  // ms. The speaker change alone is enough to split these two.
  dg.answer_words({{0, 0.25, 0.5, "Привет"}, {1, 1.0, 1.5, "Здравствуйте"}});
  DeepgramClient c = DeepgramClient::with_base_url("dg-key", dg.base_url());
  auto segs = c.transcribe(kOgg, "them");
  ASSERT_TRUE(segs) << segs.error().format_chain();
  EXPECT_EQ(*segs, (std::vector<Seg>{{"them-0", 250, 500, "Привет"}, {"them-1", 1000, 1500, "Здравствуйте"}}));
  auto reqs = dg.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/listen?model=nova-2&language=ru&diarize=true&punctuate=true&smart_format=true");
  EXPECT_EQ(reqs[0].header("Authorization"), "Token dg-key");
  EXPECT_EQ(reqs[0].header("Content-Type"), "audio/ogg");
  // The expected string is built from an iterator range because a C-string constructor would stop
  // at the zero byte in kOgg.
  EXPECT_EQ(reqs[0].body, std::string(kOgg.begin(), kOgg.end()));
}

TEST(Deepgram, TranscribeFailures) {
  FakeDeepgram dg;
  std::string cyrillic;
  // This letter takes two bytes in UTF-8. An error text that keeps 500 of them therefore shows
  // that the body is cut by characters and not by bytes, which could split a letter.
  for (int i = 0; i < 2000; ++i) cyrillic += "ж";
  std::string first500;
  for (int i = 0; i < 500; ++i) first500 += "ж";
  Reply slow = Reply::json(200, json::object());
  // Far beyond the 300 ms limit of the client below, so this row ends in a timeout and not in a
  // parsed reply.
  slow.delay = 5s;
  struct Case {
    Reply reply;
    std::string text;  // the whole chain, or its start when it ends in a library's text
    bool prefix_only;
  } cases[] = {
      {Reply::text(503, cyrillic), "deepgram transcribe returned status 503 Service Unavailable: " + first500, false},
      {Reply::text(401, "bad key"), "deepgram transcribe returned status 401 Unauthorized: bad key", false},
      {Reply::text(599, ""), "deepgram transcribe returned status 599 <unknown status code>: ", false},
      {Reply::text(200, "<html>"), "failed to parse deepgram transcribe response: ", true},
      {Reply::text(200, std::string(100000, '[') + std::string(100000, ']')),
       "failed to parse deepgram transcribe response: JSON nested too deeply (more than 256 levels)", false},
      {slow, "deepgram transcribe request failed: Operation timed out", true},
  };
  DeepgramClient c("k", dg.base_url(), 300ms);
  for (const auto& k : cases) {
    // Replaces the previous row's reply, which lets one server and one client serve the whole
    // table.
    dg.route("POST", "/v1/listen", k.reply);
    auto r = c.transcribe(kOgg, "me");
    ASSERT_FALSE(r) << k.text;
    std::string got = r.error().format_chain();
    if (k.prefix_only) EXPECT_TRUE(got.starts_with(k.text)) << got;
    else EXPECT_EQ(got, k.text);
  }
  // A dropped connection is reported with the transport's own text. Lower-cased it contains
  // "connection reset", one of the words that make transcribe_with_retry try again.
  brindle_test::ResetServer reset;
  auto r = DeepgramClient::with_base_url("k", reset.base_url()).transcribe(kOgg, "me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().format_chain().starts_with(
      "deepgram transcribe request failed: Recv failure: Connection reset by peer"))
      << r.error().format_chain();
}

// A 204 is a success in HTTP terms but still fails the key check, with the status in the message.
TEST(Deepgram, VerifyNeedsExactly200) {
  FakeDeepgram dg;
  DeepgramClient c("k2", dg.base_url(), DeepgramClient::kVerifyTimeout);
  EXPECT_TRUE(c.verify());
  auto reqs = dg.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v1/projects");
  EXPECT_EQ(reqs[0].header("Authorization"), "Token k2");
  for (auto [status, text] : {std::pair{204, "deepgram auth check failed with status 204 No Content"},
                              std::pair{401, "deepgram auth check failed with status 401 Unauthorized"}}) {
    dg.route("GET", "/v1/projects", Reply::text(status, ""));
    auto v = c.verify();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().format_chain(), text);
  }
  brindle_test::ResetServer reset;
  auto v = DeepgramClient("k", reset.base_url(), 5s).verify();
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().format_chain().starts_with("deepgram verify request failed: ")) << v.error().format_chain();
}

TEST(Deepgram, IgnoresTheProxyEnvironment) {
  brindle_test::ScopedProxyEnv env;
  brindle_test::FakeHttpProxy proxy;
  // The variables are set before the client is built, so both construction and requests run with
  // them in place. Zero proxy connections together with two requests at the fake server prove that
  // the traffic went direct.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) env.set(v, proxy.url());
  FakeDeepgram dg;
  DeepgramClient c = DeepgramClient::with_base_url("k", dg.base_url());
  EXPECT_TRUE(c.transcribe(kOgg, "me"));
  EXPECT_TRUE(c.verify());
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(dg.requests().size(), 2u);
}

}  // namespace
}  // namespace brindle::ai
