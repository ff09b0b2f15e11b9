/*
 * Exercises sign-in, account refresh, profile changes and sign-out against local fake servers,
 * checking three things together: the requests the server sees, the exact error texts, and what
 * remains in the settings. Most tests first store a session that points at their own server, then
 * call one account function and compare the stored values with those from before. The error texts
 * are compared in full where possible, so a change in wording or trimming shows up here.
 */
#include "brindle/app/account.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/fake_services.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "remote_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeAccountServer;
using brindle_test::FakeHttpServer;
using brindle_test::PartialReplyServer;
using brindle_test::Reply;
using nlohmann::json;
using remote_test::expect_no_secret;

const std::string kToken = "tok-SECRET-7f3a";

// Starts from the fake server's own account and changes only the id, so a stored account can be
// told apart from a served one.
json account_json(std::string id = "acc-1") {
  json a = FakeAccountServer::account();
  a["id"] = id;
  return a;
}

// Dereferences the parse result unchecked, so the JSON passed in must be a valid account.
AccountSnapshot account_of(const json& j) { return *parse_account_snapshot(j.dump()); }

class AccountTest : public remote_test::RemoteTest {
 protected:
  // A stored session on `base`, as a claim leaves it.
  void sign_in(const std::string& base, const std::string& token = kToken) {
    // A failed assertion returns from this helper only; the calling test carries on without a
    // session.
    ASSERT_OK(save_account(state(), base, token, account_of(account_json("stored"))));
  }
  // Reads through the secret accessor, because raw_setting would show the token in its protected
  // form.
  std::string stored_token() { return get_secret_setting(db(), "server_token")->value_or("<absent>"); }
};

TEST(ServerUrl, Normalised) {
  struct Case {
    std::string in;
    std::string out;  // empty: refused
  };
  // Trimming also covers the no-break space in the second row. The last row shows that trimming
  // and slash removal run once each: "/ /" loses its final slash and stops at the blank.
  const std::vector<Case> cases = {
      {"  https://srv.local///  ", "https://srv.local"},
      {"\u00a0https://srv.local/base/\t\n", "https://srv.local/base"},
      {"srv.local:8080/", "srv.local:8080"},
      {"/", ""},
      {"  ", ""},
      {"", ""},
      {" / / ", "/ "},
  };
  for (const auto& c : cases) {
    auto r = normalize_server_url(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error().format_chain(), "укажите адрес сервера");
    } else {
      ASSERT_TRUE(r) << c.in;
      EXPECT_EQ(*r, c.out) << c.in;
    }
  }
}

// The three calls build on each other: the claim stores the address and token that the refresh and
// the profile change then read back.
TEST_F(AccountTest, RequestsAsTheServerSeesThem) {
  FakeAccountServer server;
  const std::string base = server.base_url() + "/";
  // The extra blanks and the trailing slash must be gone by the time the server sees the request:
  // a single slash before "v1", and the nonce as "abc".
  auto claim = auth_claim(state(), " " + base + "  ", " abc ");
  ASSERT_OK(claim);
  EXPECT_TRUE(claim->is_ready());
  EXPECT_EQ(*claim->account, account_of(FakeAccountServer::account()));
  ASSERT_OK(refresh_account(state()));
  ProfileUpdate only_name;
  only_name.display_name = "Новое имя";
  auto changed = update_profile(state(), only_name);
  ASSERT_OK(changed);
  EXPECT_EQ(changed->display_name, "Новое имя");

  auto reqs = server.requests();
  // Fatal on a mismatch, because the checks below index the list.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/v1/auth/claim");
  EXPECT_EQ(reqs[0].body, R"({"nonce":"abc"})");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(reqs[0].header("Authorization"));
  // The claim's token is what the later requests carry.
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].target, "/v1/me");
  EXPECT_EQ(reqs[1].header("Authorization"), std::string("Bearer ") + FakeAccountServer::kJwt);
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[2].method, "PATCH");
  EXPECT_EQ(reqs[2].target, "/v1/me/profile");
  EXPECT_EQ(reqs[2].header("Authorization"), std::string("Bearer ") + FakeAccountServer::kJwt);
  EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
  // Fields that were not set are sent as null and not left out.
  EXPECT_EQ(reqs[2].body,
            R"({"display_name":"Новое имя","bio":null,"accent":null,"avatar_b64":null,"clear_avatar":false})");

  // The session is stored in its normalised form, the mode set to the account.
  EXPECT_EQ(raw_setting("server_url"), server.base_url());
  EXPECT_EQ(stored_token(), FakeAccountServer::kJwt);
  EXPECT_EQ(raw_setting("ai_mode"), "account");
  // The profile answer has replaced the snapshot that the refresh stored.
  EXPECT_EQ(raw_setting("account_json"), to_json(*changed));
}

// Comparing the whole text pins the key order and the escaping as well: the quote inside the bio
// must come out as \".
TEST(ProfileBody, FiveKeysAlways) {
  ProfileUpdate all{"n", "b\"io", "ember", "QUJD", true};
  EXPECT_EQ(profile_update_body(all),
            R"({"display_name":"n","bio":"b\"io","accent":"ember","avatar_b64":"QUJD","clear_avatar":true})");
  EXPECT_EQ(profile_update_body({}),
            R"({"display_name":null,"bio":null,"accent":null,"avatar_b64":null,"clear_avatar":false})");
}

// Names the account function a row calls; the switch in the test below maps each value to one
// call.
enum class Call { Start, Claim, Me, Profile };

// One request against a scripted server, with the stored session on that server's address.
struct Case {
  const char* name;
  Call call;
  // Runs on a fresh server before the call and sets the answer of one route.
  std::function<void(FakeHttpServer&)> script;
  std::string expected;  // the error text, or "pending"
};

// The settings store is shared by all rows, so each row signs in again on its own server before
// its call.
TEST_F(AccountTest, ServerAnswersGiveTheirTexts) {
  const std::string cyrillic600 = [] {
    std::string s;
    for (int i = 0; i < 600; ++i) s += "ж";
    return s;
  }();
  // Each letter takes two bytes, so 480 bytes are 240 letters: the limit is in characters, and a
  // cut by bytes would fail the row that uses this.
  const std::string cyrillic240 = cyrillic600.substr(0, 480);
  // A complete ready answer, so the row that sends it with 202 proves that the status alone makes
  // the claim pending.
  const std::string ready_body = json{{"jwt", "j"}, {"account", account_json()}}.dump();
  // Captures by value, since the script runs long after this call has returned and its parameters
  // are gone.
  auto on = [](const char* method, const char* path, Reply reply) {
    return [=](FakeHttpServer& s) { s.route(method, path, reply); };
  };
  // The same status reads differently by call. A 401 shows the status and body for a claim, but a
  // fixed session text for the account read and the profile change. The account read keeps the
  // blanks around an error body, while the profile change trims them and drops a blank body
  // entirely. Columns in decode errors are positions in the body: the 13 characters of
  // {"nonce":"n"} give column 13.
  const std::vector<Case> cases = {
      {"claim 202 with a ready body", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(202, ready_body)), "pending"},
      {"claim 200 empty", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(200, "")),
       "auth/claim: ответ: EOF while parsing a value at line 1 column 0"},
      {"claim 204", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(204, "")),
       "auth/claim: ответ: EOF while parsing a value at line 1 column 0"},
      {"claim 200 without jwt", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(200, "{}")),
       "auth/claim: ответ: missing field `jwt` at line 1 column 2"},
      {"claim 401", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(401, "no such key")),
       "auth/claim: HTTP 401 Unauthorized: no such key"},
      {"claim 404", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(404, "x")),
       "сессия входа не найдена — начните вход заново"},
      {"claim 410", Call::Claim, on("POST", "/v1/auth/claim", Reply::text(410, "x")),
       "вход истёк — нажмите «Войти через Telegram» ещё раз"},
      {"me 401", Call::Me, on("GET", "/v1/me", Reply::text(401, "expired")),
       "сессия истекла — войдите через Telegram в настройках"},
      {"me 500", Call::Me, on("GET", "/v1/me", Reply::text(500, "  boom \n")),
       "/v1/me: HTTP 500 Internal Server Error:   boom \n"},
      {"me 599", Call::Me, on("GET", "/v1/me", Reply::text(599, "odd")),
       "/v1/me: HTTP 599 <unknown status code>: odd"},
      {"me 200 not an account", Call::Me, on("GET", "/v1/me", Reply::text(200, "[]")),
       "/v1/me: ответ: invalid length 0, expected struct AccountSnapshot with 11 elements at line 1 column 2"},
      {"profile 401", Call::Profile, on("PATCH", "/v1/me/profile", Reply::text(401, "x")),
       "сессия истекла — войдите через Telegram"},
      {"profile 422", Call::Profile, on("PATCH", "/v1/me/profile", Reply::text(422, "  bad name \n")), "bad name"},
      {"profile 600 letters", Call::Profile, on("PATCH", "/v1/me/profile", Reply::text(400, cyrillic600)), cyrillic240},
      {"profile blank 500", Call::Profile, on("PATCH", "/v1/me/profile", Reply::text(500, " \n ")),
       "profile: HTTP 500 Internal Server Error"},
      {"start 503", Call::Start, on("POST", "/v1/auth/start", Reply::text(503, "later")),
       "auth/start: HTTP 503 Service Unavailable: later"},
      {"start 200 no url", Call::Start, on("POST", "/v1/auth/start", Reply::text(200, R"({"nonce":"n"})")),
       "auth/start: ответ: missing field `url` at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountServer server;
    c.script(server);
    sign_in(server.base_url());
    // Taken after the sign-in, so the comparison below sees only what the call itself changed.
    const std::string before = raw_setting("account_json");
    // Started after the setup, so that only output from the call under test is captured.
    brindle_test::StderrCapture err;
    std::string got;
    switch (c.call) {
      case Call::Start: {
        auto r = start_telegram_login(server.base_url());
        got = r ? "started" : r.error().format_chain();
        break;
      }
      case Call::Claim: {
        auto r = auth_claim(state(), server.base_url(), "abc");
        // Keeps ready apart from pending, so a 202 wrongly taken as a finished sign-in does not
        // match.
        got = !r ? r.error().format_chain() : r->is_ready() ? "ready" : "pending";
        break;
      }
      case Call::Me: {
        auto r = refresh_account(state());
        got = r ? "ok" : r.error().format_chain();
        break;
      }
      case Call::Profile: {
        auto r = update_profile(state(), ProfileUpdate{"n", {}, {}, {}, false});
        got = r ? "ok" : r.error().format_chain();
        break;
      }
    }
    EXPECT_EQ(got, c.expected);
    // Exactly one request also means that a failed call is not repeated.
    EXPECT_EQ(server.requests().size(), 1u);
    // Nothing stored changes on a failure or a pending claim; nothing is logged.
    EXPECT_EQ(raw_setting("account_json"), before);
    EXPECT_EQ(stored_token(), kToken);
    std::string log = err.take();
    EXPECT_EQ(log, "");
    expect_no_secret(got, {kToken});
  }
}

TEST_F(AccountTest, UnreachableServersGiveTheNetworkText) {
  int closed_port;
  {
    // Leaves scope before the first request, so its port no longer has a listener and the
    // connection is refused.
    brindle_test::ResetServer gone;
    closed_port = gone.port();
  }
  FakeHttpServer never;
  Reply late = Reply::text(200, "{}");
  // Far beyond the 300 ms given to the client below, so it is the client's timeout that ends the
  // request.
  late.delay = 20s;
  never.route("GET", "/v1/me", late);
  FakeHttpServer listening;
  // The port is really listening, so the empty request list at the end proves that an address
  // without a scheme is rejected before any connection.
  const std::string no_scheme = "127.0.0.1:" + std::to_string(listening.port());

  auto refused = claim_login("http://127.0.0.1:" + std::to_string(closed_port), "abc");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().format_chain().starts_with("auth/claim: сеть: ")) << refused.error().format_chain();
  // Matches both "Connect" and "connect".
  EXPECT_NE(refused.error().format_chain().find("onnect"), std::string::npos);

  auto timed_out = fetch_account_me(never.base_url(), kToken, 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().format_chain().starts_with("/v1/me: сеть: "));
  EXPECT_NE(timed_out.error().format_chain().find("timed out"), std::string::npos);

  auto start = start_telegram_login(no_scheme + "/");
  ASSERT_FALSE(start);
  EXPECT_TRUE(start.error().format_chain().starts_with("auth/start: сеть: invalid URL: "));
  auto profile = patch_profile(no_scheme, kToken, {});
  ASSERT_FALSE(profile);
  EXPECT_TRUE(profile.error().format_chain().starts_with("profile: сеть: invalid URL: "));
  EXPECT_TRUE(listening.requests().empty());
  expect_no_secret(timed_out.error().format_chain(), {kToken});
}

// A failure after the status line: on a success status the reply cannot be read; on another
// status the body counts as empty.
TEST_F(AccountTest, RepliesCutAfterTheStatusLine) {
  using Ending = PartialReplyServer::Ending;
  for (Ending ending : {Ending::Reset, Ending::Stall}) {
    SCOPED_TRACE(ending == Ending::Reset ? "reset" : "stall");
    // A stalled reply ends only by timeout, so that case gets a short one; a reset ends by itself,
    // and 10 s is just an upper bound.
    const auto timeout = ending == Ending::Stall ? 1s : 10s;
    PartialReplyServer ok(200, R"({"id":"a)", ending);
    auto me = fetch_account_me(ok.base_url(), kToken, timeout);
    ASSERT_FALSE(me);
    const std::string text = me.error().format_chain();
    // The status line did arrive, so the failure is labelled as a bad answer and not as a network
    // error, even when the cause is a timeout.
    EXPECT_TRUE(text.starts_with("/v1/me: ответ: ")) << text;
    EXPECT_NE(text.find(ending == Ending::Stall ? "timed out" : "reset"), std::string::npos) << text;

    PartialReplyServer bad(500, "partial error text", ending);
    auto claim = claim_login(bad.base_url(), "abc", timeout);
    ASSERT_FALSE(claim);
    // The claim keeps its colon before the empty body, while the profile text below ends at the
    // status.
    EXPECT_EQ(claim.error().format_chain(), "auth/claim: HTTP 500 Internal Server Error: ");
    auto profile = patch_profile(bad.base_url(), kToken, {}, timeout);
    ASSERT_FALSE(profile);
    EXPECT_EQ(profile.error().format_chain(), "profile: HTTP 500 Internal Server Error");
  }
}

TEST_F(AccountTest, SaveWritesFourKeysInOrderAndStopsAtTheFirstFailure) {
  // The expected write order. The loop below also uses it to tell which keys must already be
  // written when a given one fails.
  const std::vector<std::string> keys = {"server_url", "server_token", "ai_mode", "account_json"};
  record_writes();
  const AccountSnapshot acc = account_of(account_json());
  ASSERT_OK(save_account(state(), "https://a.example", kToken, acc));
  EXPECT_EQ(writes(), keys);
  // The raw value shows the stored form of the token; only the prefix is checked, not what follows
  // it.
  EXPECT_TRUE(raw_setting("server_token").starts_with("brindle-protected:")) << "stored in the clear";
  auto back = load_account_snapshot(state());
  ASSERT_OK(back);
  EXPECT_EQ(*back, acc);

  for (std::size_t failing = 0; failing < keys.size(); ++failing) {
    SCOPED_TRACE(keys[failing]);
    // Empties the settings and the write log, so each round shows only its own writes.
    exec("DELETE FROM settings WHERE key IN ('server_url','server_token','ai_mode','account_json');"
         "DELETE FROM write_log;");
    block_writes(keys[failing]);
    auto r = save_account(state(), "https://a.example", kToken, acc);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().format_chain().find("blocked " + keys[failing]), std::string::npos)
        << r.error().format_chain();
    // Only the keys before the blocked one may be in the log: with failing at 2 these are
    // server_url and server_token, and with 0 there are none.
    EXPECT_EQ(writes(), std::vector<std::string>(keys.begin(), keys.begin() + failing));
    EXPECT_EQ(raw_setting(keys[failing]), "<absent>");
    // Lifted so that the next round fails at its own key and not at this one.
    unblock_writes(keys[failing]);
  }
}

TEST_F(AccountTest, RefreshSetsTheAccountModeAndA401KeepsTheSession) {
  FakeAccountServer server;
  sign_in(server.base_url());
  // Differs from the mode that saving an account stores, so the check after the refresh proves
  // that the refresh wrote it.
  ASSERT_OK(storage::set_setting(db(), "ai_mode", "own"));
  auto fresh = refresh_account(state());
  ASSERT_OK(fresh);
  EXPECT_EQ(raw_setting("ai_mode"), "account");
  EXPECT_EQ(*load_account_snapshot(state()), *fresh);

  // Replaces the route on the running server, so the same session now gets a refusal.
  server.route("GET", "/v1/me", Reply::text(401, "expired"));
  const std::string before = raw_setting("account_json");
  auto expired = refresh_account(state());
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().format_chain(), kMeSessionExpired);
  // The sign-in gate still passes after the 401, because the stored token is not cleared.
  EXPECT_TRUE(require_login(db()));
  EXPECT_EQ(raw_setting("account_json"), before);
  EXPECT_EQ(stored_token(), kToken);
}

TEST_F(AccountTest, SignOutKeepsAddressAndModeAndClearsTheTokenFirst) {
  sign_in("https://a.example");
  ASSERT_OK(clear_session(state()));
  // The token is kept as an empty string and not deleted; a removed key would read as "<absent>".
  EXPECT_EQ(stored_token(), "");
  EXPECT_EQ(raw_setting("account_json"), "");
  EXPECT_EQ(raw_setting("server_url"), "https://a.example");
  EXPECT_EQ(raw_setting("ai_mode"), "account");
  auto none = load_account_snapshot(state());
  ASSERT_OK(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(to_json(*none), "null");

  // Blocking the second write makes the order visible: the token is already empty while the
  // account text is still there, so an interrupted sign-out leaves no usable session.
  sign_in("https://a.example");
  block_writes("account_json");
  auto r = clear_session(state());
  ASSERT_FALSE(r);
  EXPECT_EQ(stored_token(), "");
  EXPECT_NE(raw_setting("account_json"), "");
}

TEST_F(AccountTest, StoredAccountReadsOrIsIgnoredWithOneLine) {
  struct Case {
    std::string stored;
    int lines;
  };
  // Empty text means no account and is silent, while "{}" and blanks are text that fails to parse
  // and log one line each.
  for (const Case& c : std::vector<Case>{{"", 0}, {"{}", 1}, {"   ", 1}}) {
    SCOPED_TRACE("[" + c.stored + "]");
    ASSERT_OK(storage::set_setting(db(), "account_json", c.stored));
    brindle_test::StderrCapture err;
    auto r = load_account_snapshot(state());
    std::string log = err.take();
    ASSERT_OK(r);
    EXPECT_FALSE(*r);
    // Text that cannot be read is ignored but left in place, not erased or rewritten.
    EXPECT_EQ(raw_setting("account_json"), c.stored);
    if (c.lines == 0) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_TRUE(log.starts_with("brindle: account_json corrupt, ignoring: ")) << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
  EXPECT_EQ(load_account_snapshot(state())->has_value(), false);
}

TEST_F(AccountTest, TaskSideChecksComeBeforeAnyRequest) {
  FakeAccountServer server;
  // Empty token: refused with no request, whatever the address.
  ASSERT_OK(storage::set_setting(db(), "server_url", server.base_url()));
  auto no_token = refresh_account(state());
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().format_chain(), kNotSignedIn);
  auto no_token_profile = update_profile(state(), {});
  ASSERT_FALSE(no_token_profile);
  EXPECT_EQ(no_token_profile.error().format_chain(), kNotSignedIn);
  // A blank address is refused first, with or without a token.
  for (const std::string token : {"", "t"}) {
    // The address " / " is not blank as stored, but trimming and slash removal leave nothing. It
    // is refused ahead of the token check, so both tokens give the same text.
    ASSERT_OK(save_ai_settings(db(), AiSettings{"", "", "", "", "", "", "account", " / ", token}));
    auto r = refresh_account(state());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().format_chain(), "укажите адрес сервера");
  }
  // The claim: the address before the nonce.
  auto claim = auth_claim(state(), "  ", "  ");
  ASSERT_FALSE(claim);
  EXPECT_EQ(claim.error().format_chain(), "укажите адрес сервера");
  // With a valid address, the nonce is checked next; blanks and a tab count as empty.
  auto no_nonce = auth_claim(state(), server.base_url(), " \t ");
  ASSERT_FALSE(no_nonce);
  EXPECT_EQ(no_nonce.error().format_chain(), "пустой nonce");
  EXPECT_TRUE(server.requests().empty());

  // A token of three blanks fails the sign-in gate but is sent by the account read, byte for byte
  // (seen on the raw connection: an HTTP server library would trim the header value).
  PartialReplyServer raw(500, "", PartialReplyServer::Ending::Reset);
  sign_in(raw.base_url(), "   ");
  // The gate refuses the blank token, yet the refresh below still sends its request: the two do
  // not share one test for emptiness.
  EXPECT_FALSE(require_login(db()));
  auto sent = refresh_account(state());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().format_chain(), "/v1/me: HTTP 500 Internal Server Error: ");
  ASSERT_EQ(raw.request_heads().size(), 1u);
  // Four blanks follow "Bearer": the separator and the three of the token itself.
  EXPECT_NE(raw.request_heads()[0].find("\r\nAuthorization: Bearer    \r\n"), std::string::npos)
      << raw.request_heads()[0];
}

// The account server is reached directly whatever proxy the environment names.
TEST_F(AccountTest, AccountRequestsIgnoreTheEnvironmentsProxy) {
  brindle_test::ScopedProxyEnv env;
  brindle_test::FakeHttpProxy proxy;
  // Both variables name a proxy that is running, so a client that followed either one would leave
  // a request head there.
  env.set("HTTP_PROXY", proxy.url());
  env.set("ALL_PROXY", proxy.url());
  FakeAccountServer server;
  sign_in(server.base_url());
  ASSERT_OK(refresh_account(state()));
  ASSERT_OK(auth_claim(state(), server.base_url(), "n"));
  // The refresh and the claim both arrived at the server itself.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_TRUE(proxy.request_heads().empty());
}

}  // namespace
}  // namespace brindle::app
