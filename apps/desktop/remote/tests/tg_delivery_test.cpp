#include "brindle/app/tg_delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/report_message.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle_test/fake_http.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "delivery_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeAccountServer;
using brindle_test::FakeHttpServer;
using brindle_test::RecordedRequest;
using brindle_test::Reply;
using nlohmann::json;

const std::string kSession = "sess-SECRET-5d1f";
const std::string kBotToken = "123456:SECRET-tok";
const std::string kBotPath = "/bot" + kBotToken + "/sendMessage";

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The parts' names in name order (their sending order is shown by the sink server's log).
std::vector<std::string> part_names(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& p : r.parts) names.push_back(p.name);
  std::sort(names.begin(), names.end());
  return names;
}

const brindle_test::RecordedPart* part(const RecordedRequest& r, const std::string& name) {
  for (const auto& p : r.parts) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// Every text the send gave: the error, or each failed entry.
std::string all_texts(const Result<Resp>& r) {
  if (!r) return r.error().format_chain();
  std::string out;
  for (const auto& f : r->failed) out += f + "\n";
  return out;
}

class RelayTest : public remote_test::DeliveryTest {
 public:
  std::string message(std::int64_t id) {
    auto row = storage::get_recording(db(), id);
    return compose_report_message(**row, *storage::get_report(db(), id), *storage::list_commitments(db(), id));
  }
  FakeAccountServer server;
};

TEST_F(RelayTest, TextThenFileAsTheServerSeesThem) {
  const std::string video = media_file("call_video.mp4", "video-bytes");
  const auto id = recording(Row().mic_path(media_file("call_mic.ogg")).video_path(video));
  ASSERT_OK(storage::insert_commitment(db(), id, "promise", "mine", "Отправить КП", std::nullopt, std::nullopt));
  ASSERT_OK(storage::upsert_report(db(), id, "sales", R"({"summary":"Итог"})", "m"));
  sign_in(server.base_url() + "/", "  " + kSession + " ");
  set("ai_mode", "own");  // the mode plays no part in the road

  auto sent = send_recording_report(state(), id, {" 42 ", "-100", "@Name", "me", "42", ""});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{2, {}}));
  EXPECT_EQ(delivered(id), "1");

  const auto text = server.requests_to("/v1/me/call-share");
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0].method, "POST");
  EXPECT_EQ(text[0].header("Authorization"), "Bearer " + kSession);
  EXPECT_EQ(text[0].header("Content-Type"), "application/json");
  EXPECT_EQ(text[0].body, R"({"text":)" + json(message(id)).dump() +
                              R"(,"to_self":true,"to_usernames":["Name"],"to_chat_ids":[42,-100]})");

  const auto file = server.requests_to("/v1/me/call-share-file");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(file[0].header("Authorization"), "Bearer " + kSession);
  EXPECT_EQ(part_names(file[0]), (std::vector<std::string>{"caption", "file", "to_chat_ids", "to_self"}));
  EXPECT_EQ(part(file[0], "to_self")->content, "true");
  EXPECT_EQ(part(file[0], "caption")->content, message(id));
  EXPECT_EQ(part(file[0], "file")->content, "video-bytes");
  EXPECT_EQ(part(file[0], "file")->filename, "call_video.mp4");
  EXPECT_EQ(part(file[0], "file")->content_type, "application/octet-stream");
  EXPECT_EQ(part(file[0], "to_chat_ids")->content, "42,-100");
}

TEST_F(RelayTest, TextToAUserNameSendsTheFileToOnesOwnChat) {
  const auto id = recording(Row().mic_path(media_file("m.ogg")));
  sign_in(server.base_url(), kSession);
  ASSERT_OK(send_recording_report(state(), id, {"@Name"}));
  EXPECT_EQ(json::parse(server.requests_to("/v1/me/call-share")[0].body)["to_usernames"], json({"Name"}));
  const auto file = server.requests_to("/v1/me/call-share-file");
  ASSERT_EQ(file.size(), 1u);
  EXPECT_EQ(part_names(file[0]), (std::vector<std::string>{"caption", "file", "to_self"}));
  EXPECT_EQ(part(file[0], "to_self")->content, "true");
}

TEST_F(RelayTest, LongMessageIsSentCutAndItsCaptionIsItsStart) {
  const auto id = recording(Row().window(repeat("😀", 5000)).mic_path(media_file("m.ogg")));
  sign_in(server.base_url(), kSession);
  ASSERT_OK(send_recording_report(state(), id, {"me"}));
  const std::string cut = "📞 " + repeat("😀", 3897) + "…";
  EXPECT_EQ(json::parse(server.requests_to("/v1/me/call-share")[0].body)["text"], cut);
  EXPECT_EQ(part(server.requests_to("/v1/me/call-share-file")[0], "caption")->content, "📞 " + repeat("😀", 1022));
}

TEST_F(RelayTest, CountsOfBothStepsAddUpAndTheMarkFollowsAnySend) {
  struct Case {
    json text, file;
    Resp expected;
    const char* mark;
  };
  const Case cases[] = {
      {FakeAccountServer::relay_answer(0, {"a: нет"}), FakeAccountServer::relay_answer(1, {"b: нет", "c"}),
       {1, {"a: нет", "b: нет", "c"}}, "1"},
      {FakeAccountServer::relay_answer(4294967295u), FakeAccountServer::relay_answer(5), {4294967295u, {}}, "1"},
      {json{{"sent", 0}}, json::array({0}), {0, {}}, "0"},
  };
  for (const auto& c : cases) {
    const auto id = recording(Row().mic_path(media_file("m.ogg")));
    server.route("POST", "/v1/me/call-share", Reply::json(200, c.text));
    server.route("POST", "/v1/me/call-share-file", Reply::json(200, c.file));
    sign_in(server.base_url(), kSession);
    auto sent = send_recording_report(state(), id, {"42"});
    ASSERT_OK(sent);
    EXPECT_EQ(*sent, c.expected) << c.text.dump();
    EXPECT_EQ(delivered(id), c.mark) << c.text.dump();
  }
}

TEST_F(RelayTest, TextStepFailuresEndTheSendWithoutFileOrMark) {
  struct Case {
    Reply reply;
    std::string expected;  // whole text, or a prefix when it ends in "…"
  };
  const std::string long_body = "  " + repeat("ы", 300) + "  ";
  const Case cases[] = {
      {Reply::text(401, "expired"), "сессия истекла — войдите через Telegram"},
      {Reply::text(500, ""), "call-share: HTTP 500 Internal Server Error"},
      {Reply::text(502, " \n "), "call-share: HTTP 502 Bad Gateway"},
      {Reply::text(502, long_body), repeat("ы", 280)},
      {Reply::text(200, "{"), "call-share: ответ: …"},
      {Reply::json(200, json{{"failed", json::array()}}), "call-share: ответ: missing field `sent`…"},
  };
  for (const auto& c : cases) {
    const auto id = recording(Row().mic_path(media_file("m.ogg")));
    server.clear_requests();
    server.route("POST", "/v1/me/call-share", c.reply);
    sign_in(server.base_url(), kSession);
    auto sent = send_recording_report(state(), id, {"42"});
    ASSERT_FALSE(sent) << c.reply.body;
    if (c.expected.ends_with("…")) {
      EXPECT_TRUE(sent.error().format_chain().starts_with(c.expected.substr(0, c.expected.size() - 3)))
          << sent.error().format_chain();
    } else {
      EXPECT_EQ(sent.error().format_chain(), c.expected);
    }
    EXPECT_TRUE(server.requests_to("/v1/me/call-share-file").empty());
    EXPECT_EQ(delivered(id), "0");
  }

  const auto id = recording();
  std::string closed;
  {
    FakeHttpServer gone;
    closed = gone.base_url();
  }
  sign_in(closed, kSession);
  auto sent = send_recording_report(state(), id, {"42"});
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().format_chain().starts_with("call-share: сеть: ")) << sent.error().format_chain();
}

TEST_F(RelayTest, FileStepProblemsGoIntoFailedAndTheTextCountStays) {
  // All files gone.
  const auto gone = recording(Row().mic_path((dir / "no_mic.ogg").string()).video_path((dir / "no_video.mp4").string()).deliverable_path((dir / "no_deliverable.mp4").string()));
  sign_in(server.base_url(), kSession);
  auto sent = send_recording_report(state(), gone, {"42"});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{1, {"файл записи не найден на диске"}}));
  EXPECT_TRUE(server.requests_to("/v1/me/call-share-file").empty());
  EXPECT_EQ(delivered(gone), "1");

  // An upload cut by the time-out.
  const auto slow = recording(Row().mic_path(media_file("m.ogg")));
  Reply late = Reply::json(200, FakeAccountServer::relay_answer(1));
  late.delay = 60s;  // cut short when the server stops
  server.route("POST", "/v1/me/call-share-file", late);
  sent = send_recording_report(state(), slow, {"42"}, {.timeout = 2s});
  ASSERT_OK(sent);
  EXPECT_EQ(sent->sent, 1u);
  ASSERT_EQ(sent->failed.size(), 1u);
  EXPECT_TRUE(sent->failed[0].starts_with("файл: call-share-file: сеть: ")) << sent->failed[0];
  EXPECT_EQ(delivered(slow), "1");

  // An empty file refused before the upload.
  server.route("POST", "/v1/me/call-share-file", Reply::json(200, FakeAccountServer::relay_answer(1)));
  server.clear_requests();
  const auto empty = recording(Row().mic_path(media_file("empty.ogg", "")));
  sent = send_recording_report(state(), empty, {"me"});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{1, {"файл: файл записи пустой"}}));
  EXPECT_TRUE(server.requests_to("/v1/me/call-share-file").empty());
}

TEST_F(RelayTest, RowDeletedWhileTheTextIsSentSkipsTheFileSilently) {
  const auto id = recording(Row().mic_path(media_file("m.ogg")));
  sign_in(server.base_url(), kSession);
  server.route("POST", "/v1/me/call-share", [&](const RecordedRequest&) {
    exec("DELETE FROM recordings WHERE id = " + std::to_string(id));
    return Reply::json(200, FakeAccountServer::relay_answer(1));
  });
  brindle_test::StderrCapture err;
  auto sent = send_recording_report(state(), id, {"42"});
  const std::string log = err.take();
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{1, {}}));
  EXPECT_TRUE(server.requests_to("/v1/me/call-share-file").empty());
  EXPECT_EQ(log, "");
}

TEST_F(RelayTest, LoadAndRecipientChecksComeInOrder) {
  sign_in(server.base_url(), kSession);
  auto missing = send_recording_report(state(), 99, {" "});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().format_chain(), "запись 99 не найдена");

  const auto id = recording();
  auto none = send_recording_report(state(), id, {" ", "\t"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().format_chain(), "выберите хотя бы одного получателя");

  // A blank address is no session: the own bot is asked for.
  set("server_url", "  ");
  auto own = send_recording_report(state(), id, {"42"});
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error().format_chain(), "войдите через Telegram (аккаунт) или укажите токен бота в Настройках");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(RelayTest, UnreadableCommitmentsEndTheSendWithTheStoresText) {
  const auto id = recording();
  exec("INSERT INTO commitments (recording_id, kind, direction, text, status) VALUES (" + std::to_string(id) +
       ", 'promise', 'mine', X'00', 'open')");
  auto expected = storage::list_commitments(db(), id);
  ASSERT_FALSE(expected);
  sign_in(server.base_url(), kSession);
  auto sent = send_recording_report(state(), id, {"42"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().format_chain(), expected.error().format_chain());
  EXPECT_TRUE(server.requests().empty());
}

class OwnBotTest : public remote_test::DeliveryTest {
 public:
  void SetUp() override {
    DeliveryTest::SetUp();
    id = recording();
    bot_token("  " + kBotToken + " ");
  }
  Result<Resp> send(std::vector<std::string> tokens, std::chrono::milliseconds timeout = 10s) {
    return send_recording_report(state(), id, std::move(tokens), {.bot_api_base = bot.base_url(), .timeout = timeout});
  }
  std::int64_t id = 0;
  FakeHttpServer bot;
  brindle_test::ScopedProxyEnv env;
};

TEST_F(OwnBotTest, OneRequestPerChatIdTargetInOrder) {
  bot.route("POST", kBotPath, Reply::json(200, {{"ok", true}}));
  auto sent = send({"42", "me", "@x", "abc", "42 "});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{2, {}}));
  EXPECT_EQ(delivered(id), "1");
  const auto requests = bot.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto row = storage::get_recording(db(), id);
  const std::string text = compose_report_message(**row, std::nullopt, {});
  EXPECT_EQ(requests[0].target, kBotPath);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"chat_id":"42","text":)" + json(text).dump() + R"(,"disable_web_page_preview":true})");
  EXPECT_EQ(requests[1].json()["chat_id"], "abc");
}

TEST_F(OwnBotTest, EachTargetsOutcome) {
  const std::string body400 = " " + repeat("e", 299);
  bot.route("POST", kBotPath, [&](const RecordedRequest& r) {
    const std::string target = r.json()["chat_id"];
    if (target == "1") return Reply::json(200, {{"ok", true}});
    if (target == "2") return Reply::json(200, {{"ok", false}, {"description", "Bad Request: chat not found"}});
    if (target == "3") return Reply::json(200, {{"ok", false}, {"description", 5}});
    if (target == "4") return Reply::text(200, "not json");
    if (target == "5") return Reply::json(200, {{"ok", "false"}});
    return Reply::text(400, body400);
  });
  auto sent = send({"1", "2", "3", "4", "5", "6"});
  ASSERT_OK(sent);
  EXPECT_EQ(*sent, (Resp{3, {"2: Bad Request: chat not found", "3: ok=false",
                             "6: HTTP 400 Bad Request " + body400.substr(0, 120)}}));
  EXPECT_EQ(delivered(id), "1");

  const auto other = recording();
  auto none = send_recording_report(state(), other, {"2", "3"}, {.bot_api_base = bot.base_url()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().format_chain(), "не удалось отправить: 2: Bad Request: chat not found; 3: ok=false");
  EXPECT_EQ(delivered(other), "0");
}

TEST_F(OwnBotTest, AResetConnectionIsDescribedWithoutTheAddress) {
  brindle_test::ResetServer reset;
  auto sent = send_recording_report(state(), id, {"42"}, {.bot_api_base = reset.base_url()});
  ASSERT_FALSE(sent);
  const std::string text = sent.error().format_chain();
  EXPECT_TRUE(text.starts_with("не удалось отправить: 42: ")) << text;
  EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(text.find("/bot"), std::string::npos) << text;
}

TEST_F(OwnBotTest, RefusalsBeforeAnyRequest) {
  auto names = send({"me", "@name"});
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error().format_chain(), "для локального бота укажите числовой chat_id");
  bot_token(" \t ");
  auto no_token = send({"42"});
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().format_chain(), "войдите через Telegram (аккаунт) или укажите токен бота в Настройках");
  bot_token(kBotToken);
  set("openai_proxy", "ftp://127.0.0.1:21");
  auto proxy = send({"42"});
  ASSERT_FALSE(proxy);
  EXPECT_EQ(proxy.error().format_chain(), "proxy: unsupported proxy scheme");
  EXPECT_TRUE(bot.requests().empty());
}

TEST_F(OwnBotTest, ProxiesFromTheSettingOrTheEnvironment) {
  bot.route("POST", kBotPath, Reply::json(200, {{"ok", true}}));
  {
    brindle_test::FakeHttpProxy proxy;
    set("openai_proxy", "  127.0.0.1:" + std::to_string(proxy.port()) + " ");
    EXPECT_TRUE(raw_setting("openai_proxy").starts_with("brindle-protected:"));  // sealed, read plain
    ASSERT_OK(send({"1", "2"}));
    const auto heads = proxy.request_heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("POST " + bot.base_url() + kBotPath + " HTTP/1.1")) << heads[0];
  }
  {
    brindle_test::FakeSocks5Proxy socks;
    set("openai_proxy", socks.url());
    ASSERT_OK(send({"1"}));
    EXPECT_EQ(socks.targets(), std::vector<std::string>{"127.0.0.1:" + std::to_string(bot.port())});
  }
  {
    brindle_test::FakeHttpProxy from_env;
    set("openai_proxy", " ");
    env.set("http_proxy", from_env.url());
    ASSERT_OK(send({"1"}));
    EXPECT_EQ(from_env.request_heads().size(), 1u);
  }
  EXPECT_EQ(bot.requests().size(), 4u);
}

TEST_F(OwnBotTest, UnreadableProxySettingEndsTheSendWithTheStoresText) {
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('openai_proxy', X'0102')");
  auto expected = get_secret_setting(db(), "openai_proxy");
  ASSERT_FALSE(expected);
  auto sent = send({"42"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().format_chain(), expected.error().format_chain());
  EXPECT_TRUE(bot.requests().empty());
}

TEST_F(OwnBotTest, TheBotTokenAndTheProxyPasswordNeverReachAText) {
  std::string closed;
  int closed_port = 0;
  {
    FakeHttpServer gone;
    closed = gone.base_url();
    closed_port = gone.port();
  }
  brindle_test::ResetServer reset;
  FakeHttpServer slow;
  Reply late = Reply::json(200, {{"ok", true}});
  late.delay = 60s;
  slow.route("POST", kBotPath, late);

  struct Case {
    const char* what;
    std::string base;
    std::string token = kBotToken;
    std::string proxy;
  };
  const Case cases[] = {
      {"closed port", closed, kBotToken, ""},
      {"reset", reset.base_url(), kBotToken, ""},
      {"time-out", slow.base_url(), kBotToken, ""},
      {"token with a blank", bot.base_url(), "123456:SECRET tok", ""},
      {"refusing proxy", bot.base_url(), kBotToken, "http://user:PROXY-PASS-77@127.0.0.1:" + std::to_string(closed_port)},
      {"socks proxy with a password", bot.base_url(), kBotToken,
       "socks5://user:PROXY-PASS-77@127.0.0.1:" + std::to_string(closed_port)},
  };
  for (const auto& c : cases) {
    bot_token(c.token);
    set("openai_proxy", c.proxy);
    brindle_test::StderrCapture err;
    auto sent = send_recording_report(state(), id, {"42", "-100"}, {.bot_api_base = c.base, .timeout = 1s});
    const std::string log = err.take();
    ASSERT_FALSE(sent) << c.what;
    const std::string text = all_texts(sent) + log;
    EXPECT_TRUE(text.starts_with("не удалось отправить: 42: ")) << c.what << ": " << text;
    remote_test::expect_no_secret(text, {"SECRET", "PROXY-PASS"});
  }
}

TEST(RedactSecret, TokenAndItsPercentFormsBecomeStars) {
  const std::string token = "123456:SECRET-tok";
  EXPECT_EQ(redact_secret("a 123456:SECRET-tok b 123456:SECRET-tok", token), "a *** b ***");
  EXPECT_EQ(redact_secret("x/bot123456%3ASECRET-tok/y 123456%3aSECRET-tok", token), "x/bot***/y ***");
  EXPECT_EQ(redact_secret("me and me", "me"), "me and me");
  EXPECT_EQ(redact_secret("1234567 1234567", "1234567"), "1234567 1234567");
  EXPECT_EQ(redact_secret("12345678", "12345678"), "***");
}

}  // namespace
}  // namespace brindle::app
