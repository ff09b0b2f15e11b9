/*
 * Tests the speech-to-text client from request to merged segments, using a fake account server. A
 * small file goes out as it is in one request, while one over the byte limit is split first, sent
 * chunk by chunk, and has its segment times shifted by each chunk's offset. Other tests cover the
 * messages made from refusals, the strict reader of answers, URL joining and the bypassing of
 * proxies. The chunked tests share a fixture whose tiny limits force splitting on a short track.
 */
#include "brindle/ai/server_stt.hpp"

#include <gtest/gtest.h>

#include "brindle/encoding.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/track_fixture.hpp"

namespace brindle::ai {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeAccountServer;
using brindle_test::Reply;
using nlohmann::json;

const Uuid kId = *Uuid::parse("6F9619FF-8B86-4D11-B42D-00C04FC964FF");
// Not a decodable Ogg file, which does not matter below the byte limit. The bytes 0, 0xfe and 0xff
// make the base64 text contain both "+" and "/", and seven bytes leave two padding signs.
const std::vector<std::uint8_t> kOgg = {'O', 'g', 'g', 'S', 0, 0xfe, 0xff};

// The 300 ms timeout lets the slow reply fail quickly. Default limits keep kOgg in one request;
// the chunked tests pass their own.
ServerSttClient client(const FakeAccountServer& s, std::optional<std::int64_t> duration = 61'000,
                       SttChunkLimits limits = {}) {
  return ServerSttClient(s.base_url(), "tok-1", kId, duration, 300ms, limits);
}

TEST(ServerStt, OneChunkRequestAndAnswer) {
  FakeAccountServer server;
  // The second segment starts earlier than the first. The expected result keeps the server's
  // order, so the client must not sort by time.
  server.stt_segments("me", {{"spk", 10, 20, "да"}, {"spk", 5, 9, "нет"}});
  auto segs = client(server).transcribe(kOgg, "me");
  ASSERT_TRUE(segs) << segs.error().format_chain();
  EXPECT_EQ(*segs, (std::vector<Seg>{{"spk", 10, 20, "да"}, {"spk", 5, 9, "нет"}}));
  ASSERT_TRUE(client(server, std::nullopt).transcribe(kOgg, "them"));
  // Only the exact prefix "me" selects the "mic" track. "meh" merely begins with it and must be
  // sent as "sys".
  ASSERT_TRUE(client(server).transcribe(kOgg, "meh"));

  auto reqs = server.requests_to("/v1/stt");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/stt");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].body, R"({"duration_ms":61000,"ogg_base64":"T2dnUwD+/w==",)"
                          R"("recording_id":"6f9619ff-8b86-4d11-b42d-00c04fc964ff","speaker_prefix":"me","track":"mic"})");
  // An unknown duration is sent as null, with the key still present.
  EXPECT_EQ(reqs[1].body, R"({"duration_ms":null,"ogg_base64":"T2dnUwD+/w==",)"
                          R"("recording_id":"6f9619ff-8b86-4d11-b42d-00c04fc964ff","speaker_prefix":"them","track":"sys"})");
  EXPECT_EQ(reqs[2].json()["track"], "sys");
}

TEST(ServerStt, RefusalsBecomeMessages) {
  FakeAccountServer server;
  const std::string quota_short = "Квота исчерпана. Режим «Свои ключи» без лимита.";
  Reply slow = Reply::json(200, {{"segments", json::array()}});
  slow.delay = 5s;
  // The long quota message needs integer quota_used and quota_limit and a non-empty string
  // resets_at. One unsuitable field, such as 5.0, which JSON reads as floating point, gives the
  // short text. Other statuses quote the body, where the invalid byte 0xff becomes U+FFFD so that
  // the message stays valid UTF-8.
  struct Case {
    Reply reply;
    std::string text;
    bool prefix_only = false;
  } cases[] = {
      {Reply::text(401, "expired"), "Сессия истекла — войдите через Telegram в настройках."},
      {Reply::json(402, {{"quota_used", 600}, {"quota_limit", 600}, {"resets_at", "2027-01-01"}}),
       "Квота исчерпана: 600 из 600 до 2027-01-01. Режим «Свои ключи» без лимита."},
      {Reply::json(402, {{"quota_used", 6}, {"quota_limit", 600}, {"resets_at", ""}}), quota_short},
      {Reply::json(402, {{"quota_used", 5.5}, {"quota_limit", 600}, {"resets_at", "x"}}), quota_short},
      {Reply::json(402, {{"quota_used", 5.0}, {"quota_limit", 600}, {"resets_at", "x"}}), quota_short},
      {Reply::json(402, {{"quota_limit", 600}, {"resets_at", "x"}}), quota_short},
      {Reply::json(402, {{"quota_used", 1}, {"quota_limit", 2}, {"resets_at", 3}}), quota_short},
      {Reply::text(402, "payment required"), quota_short},
      {Reply::text(500, "internal trouble, see logs"), "server stt 500: internal trouble, see logs"},
      {Reply::text(503, std::string("bad \xff byte")), "server stt 503: bad \xEF\xBF\xBD byte"},
      {Reply::text(200, "{"), "parse server stt response: ", true},
      {slow, "server stt request: Operation timed out", true},
  };
  for (const auto& k : cases) {
    // Each round sets the reply for the same route anew, and a fresh client is built for each
    // call, so no client state carries over between rows.
    server.route("POST", "/v1/stt", k.reply);
    auto r = client(server).transcribe(kOgg, "me");
    ASSERT_FALSE(r) << k.text;
    std::string got = r.error().format_chain();
    if (k.prefix_only) EXPECT_TRUE(got.starts_with(k.text)) << got;
    else EXPECT_EQ(got, k.text);
  }
  // A connection reset by the peer is reported as a failed request, with no HTTP status in the
  // text.
  brindle_test::ResetServer reset;
  auto r = ServerSttClient(reset.base_url(), "t", kId, std::nullopt).transcribe(kOgg, "me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().format_chain().starts_with("server stt request: Recv failure: Connection reset"))
      << r.error().format_chain();
}

TEST(ServerStt, AnswerReader) {
  // A value nested `levels` deep inside an accepted answer, whose object is one level more.
  auto nested = [](std::size_t levels) {
    // The outer object adds one level: nested(255) reaches exactly 256 and passes, nested(256)
    // reaches 257 and is refused.
    return R"({"segments":[],"x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // Unknown keys are ignored, even when repeated inside an ignored value, but a repeated known
  // field is an error. Times must be signed 64-bit integers: -1 passes, 1.5 does not, and
  // 9223372036854775808 is one above the maximum. The hundred thousand brackets must give the
  // depth error rather than exhaust the stack.
  struct Case {
    std::string body;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {nested(255), nullptr},
      {nested(256), "JSON nested too deeply (more than 256 levels)"},
      {nested(100000), "JSON nested too deeply (more than 256 levels)"},
      // Brackets inside strings, also after an escaped quote, are text.
      {R"({"segments":[],"x":"\"[{)" + std::string(300, '[') + R"("})", nullptr},
      {R"({"segments":[{"speaker":"a","t_start_ms":-1,"t_end_ms":2,"text":"x","extra":1}],"more":{}})", nullptr},
      {R"({"segments":[],"x":{"text":1,"text":2},"y":[{"segments":1,"segments":2}]})", nullptr},
      {R"({})", "missing field `segments` in struct Resp"},
      {R"([])", "invalid type: array, expected struct Resp"},
      {R"({"segments":{}})", "invalid type: object, expected a sequence of struct Seg"},
      {R"({"segments":[], "segments":[]})", "duplicate field `segments` in struct Resp"},
      {R"({"segments":[{"speaker":"a","t_start_ms":1,"t_end_ms":2,"text":"x","text":"y"}]})",
       "duplicate field `text` in struct Seg"},
      {R"({"segments":[{"speaker":"a","t_start_ms":1,"t_end_ms":2}]})", "missing field `text` in struct Seg"},
      {R"({"segments":[{"speaker":null,"t_start_ms":1,"t_end_ms":2,"text":""}]})",
       "invalid type: null, expected a string for `speaker` in struct Seg"},
      {R"({"segments":[{"speaker":"a","t_start_ms":1.5,"t_end_ms":2,"text":""}]})",
       "invalid type: floating point `1.5`, expected i64 for `t_start_ms` in struct Seg"},
      {R"({"segments":[{"speaker":"a","t_start_ms":1,"t_end_ms":9223372036854775808,"text":""}]})",
       "invalid type: integer `9223372036854775808`, expected i64 for `t_end_ms` in struct Seg"},
      {R"({"segments":[7]})", "invalid type: integer `7`, expected struct Seg"},
  };
  for (const auto& c : cases) {
    auto r = parse_stt_response(c.body);
    if (c.error == nullptr) {
      // The body is cut to 80 characters because the deepest case is over 200,000 characters long.
      EXPECT_TRUE(r) << c.body.substr(0, 80) << ": " << r.error().format_chain();
    } else {
      ASSERT_FALSE(r) << c.body.substr(0, 80);
      EXPECT_EQ(r.error().format_chain(), c.error);
    }
  }
  // Fields are matched by name, so their order in the object is free.
  EXPECT_EQ(*parse_stt_response(R"({"segments":[{"text":"t","t_end_ms":2,"t_start_ms":1,"speaker":"s"}]})"),
            (std::vector<Seg>{{"s", 1, 2, "t"}}));
}

// Three pieces of one second (the proportions of twenty minutes shrunk).
class ServerSttChunked : public ::testing::Test {
 protected:
  // A limit of 100 bytes sends the track through the splitter. Pieces hold 48000 samples, and
  // halving starts only above that number, so no piece is halved.
  static constexpr SttChunkLimits kLimits{.max_bytes = 100, .piece_samples = 48000, .halve_above_samples = 48000};
  FakeAccountServer server_;
  // These 120000 samples fill 125 frames and decode to 119688 once the pre-skip is dropped, which
  // makes pieces of 48000, 48000 and 23688.
  std::vector<std::uint8_t> track_ = test::make_track(48000 * 2 + 24000);
};

TEST_F(ServerSttChunked, TimesShiftedAndDurationOnTheFirstRequestOnly) {
  // The fake gives the same answer to each chunk, so differences in the result come from the shift
  // alone. The end time just below INT64_MAX tests that shifting cannot overflow.
  server_.stt_segments("them", {{"them-0", 100, 900, "раз"}, {"them-1", 5, INT64_MAX - 10, "два"}});
  auto segs = client(server_, 2500, kLimits).transcribe(track_, "them");
  ASSERT_TRUE(segs) << segs.error().format_chain();
  std::vector<Seg> expected;
  for (std::int64_t off : {0, 1000, 2000}) {
    expected.push_back({"them-0", 100 + off, 900 + off, "раз"});
    // The first chunk has offset 0 and keeps INT64_MAX - 10. Adding 1000 or 2000 would overflow,
    // so the sum must stop at INT64_MAX.
    expected.push_back({"them-1", 5 + off, off == 0 ? INT64_MAX - 10 : INT64_MAX, "два"});
  }
  EXPECT_EQ(*segs, expected);
  auto reqs = server_.requests_to("/v1/stt");
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].json()["duration_ms"], 2500);
  for (const auto& r : reqs) {
    json body = r.json();
    // Comparing addresses picks out the first request, which works because the loop takes
    // references into the vector. Later chunks send null, so the track's duration is not reported
    // more than once.
    if (&r != &reqs[0]) {
      EXPECT_TRUE(body["duration_ms"].is_null());
    }
    EXPECT_EQ(body["track"], "sys");
    auto bytes = base64_decode(body["ogg_base64"].get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "OggS");
    // Byte 14 of an Ogg page is the lowest byte of the stream serial, and 0x31 is where
    // kSttChunkSerial begins.
    EXPECT_EQ((*bytes)[14], 0x31);  // the chunk stream, not the track's
  }
}

TEST_F(ServerSttChunked, FailureOfALaterChunkStopsTheTrack) {
  server_.route_sequence("POST", "/v1/stt",
                         {Reply::json(200, FakeAccountServer::stt_answer({{"a", 1, 2, "x"}})),
                          Reply::json(402, {{"quota_used", 10}, {"quota_limit", 10}, {"resets_at", "завтра"}})});
  auto r = client(server_, 2500, kLimits).transcribe(track_, "me");
  ASSERT_FALSE(r);
  // The prefix counts from one and names the total. The quota message follows it unchanged.
  EXPECT_EQ(r.error().format_chain(),
            "stt chunk 2/3: Квота исчерпана: 10 из 10 до завтра. Режим «Свои ключи» без лимита.");
  // The third chunk is never sent, and the segment already received from the first is not
  // returned.
  EXPECT_EQ(server_.requests_to("/v1/stt").size(), 2u);
}

TEST_F(ServerSttChunked, BrokenTrackFailsBeforeAnyRequest) {
  auto broken = track_;
  // XOR with a non-zero value is sure to change the byte, so the damaged page no longer matches
  // its checksum.
  broken[broken.size() - 20] ^= 0x33;
  auto r = client(server_, 2500, kLimits).transcribe(broken, "me");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().format_chain().starts_with("split ogg for stt chunks: decode ogg for chunking: read ogg packet: "))
      << r.error().format_chain();
  // The whole track is split before anything is sent, so damage near its end costs no request,
  // even though earlier pieces could be decoded.
  EXPECT_TRUE(server_.requests().empty());
}

TEST(ServerStt, UrlsJoinedByPlainConcatenation) {
  FakeAccountServer server;
  // The base URL below ends in a slash and is not normalised, so the paths arrive with two slashes
  // and the routes must be registered that way.
  server.route("POST", "//v1/stt", Reply::json(200, FakeAccountServer::stt_answer({})));
  server.route("GET", "//health", Reply::text(200, ""));
  ServerSttClient c(server.base_url() + "/", "t", kId, std::nullopt);
  EXPECT_TRUE(c.transcribe(kOgg, "me"));
  EXPECT_TRUE(c.health());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "//v1/stt");
  EXPECT_EQ(reqs[1].target, "//health");
}

TEST(ServerStt, HealthAndNoProxy) {
  brindle_test::ScopedProxyEnv env;
  brindle_test::FakeHttpProxy proxy;
  // Both spellings of the HTTP variable and the catch-all are set, since a client may honour any
  // one of them.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) env.set(v, proxy.url());
  FakeAccountServer server;
  auto c = client(server);
  EXPECT_TRUE(c.verify());
  EXPECT_TRUE(c.transcribe(kOgg, "me"));
  EXPECT_EQ(proxy.connections(), 0);
  auto health = server.requests_to("/health");
  // Exactly one health request: verify() makes it, and transcribe() does not check health first.
  ASSERT_EQ(health.size(), 1u);
  EXPECT_FALSE(health[0].header("Authorization"));
  server.route("GET", "/health", Reply::text(418, ""));
  EXPECT_EQ(c.health().error().format_chain(), "server health 418 I'm a teapot");
}

}  // namespace
}  // namespace brindle::ai
