/*
 * Checks how call recordings become tasks in an external tracker, from saved address and token to
 * the exact HTTP request and the error texts shown on failure. Fixture tests save settings and
 * rows through the real application state, start a local fake server, then call the fetch or push
 * function and inspect both its result and what the server received. Plain tests feed the task,
 * report, title and date rules directly, without a database. Settings must point at the fake
 * server before a call, because each call takes its address and token from the stored settings.
 */
#include "brindle/app/norvane.hpp"

#include <gtest/gtest.h>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/report_content.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle_test/fake_http.hpp"
#include "brindle_test/fake_tcp.hpp"
#include "brindle_test/proxy_env.hpp"
#include "brindle_test/stderr_capture.hpp"
#include "remote_fixture.hpp"

namespace brindle::app {
namespace {

using namespace std::chrono_literals;
using brindle_test::FakeHttpServer;
using brindle_test::Reply;
using nlohmann::json;
using remote_test::expect_no_secret;

// Shared by the settings, the expected Authorization header and the leak check, so the three look
// for the same text.
const std::string kTrackerToken = "nv-SECRET-93c1";

// Repeats whole units, so the length in characters is n times that of the unit, whatever its size
// in bytes. Zero or a negative n gives an empty string.
std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// A complete push answer. The ok flag can be turned off while the other fields stay valid, which
// separates a tracker saying no from a reply that can't be parsed.
json push_reply(bool ok = true) {
  return {{"ok", ok}, {"projectId", "p1"}, {"projectName", "Проект"}, {"tasksCreated", 2}, {"taskIds", {"t1", "t2"}}};
}

class NorvaneTest : public remote_test::RemoteTest {
 protected:
  // Goes through the real save function, so trimming and token protection apply to what the tests
  // store. A failed ASSERT_OK leaves only this helper; the calling test goes on.
  void configure(const std::string& url, const std::string& token = kTrackerToken) {
    ASSERT_OK(save_norvane_bridge_settings(state(), {url, token}));
  }
  // Returns the new row's id, which is why it checks with EXPECT: the ASSERT macros can only be
  // used in functions returning void. The default start time makes the expected call date
  // 2026-03-05.
  std::int64_t recording(std::optional<std::string> window, std::optional<std::string> app,
                         std::string started = "2026-03-05T10:00:00Z") {
    storage::NewRecording row;
    row.started_at_utc = std::move(started);
    row.window_title = std::move(window);
    row.source_app = std::move(app);
    row.mode = "call";
    row.capture_kind = "audio";
    auto id = storage::create_recording(db(), row);
    EXPECT_TRUE(id) << id.error().format_chain();
    return *id;
  }
  void commitment(std::int64_t rec, std::string direction, std::string text,
                  std::optional<std::string> due = {}, std::string kind = "promise") {
    ASSERT_OK(storage::insert_commitment(db(), rec, kind, direction, text, std::nullopt, due));
  }
  // Takes the report as raw text, so a test controls exactly which fields and padding the reader
  // meets.
  void report(std::int64_t rec, const std::string& json_text) {
    ASSERT_OK(storage::upsert_report(db(), rec, "sales", json_text, "m"));
  }
};

// Follows one configuration through saving, listing projects and pushing. The padding around the
// address, token and project id is deliberate: it must be gone by the time the requests are built.
TEST_F(NorvaneTest, SettingsAndRequestsAsTheTrackerSeesThem) {
  auto empty = load_norvane_bridge_settings(state());
  ASSERT_OK(empty);
  EXPECT_EQ(*empty, (NorvaneBridgeSettings{"", ""}));

  FakeHttpServer tracker;
  tracker.route("GET", "/prefix/api/integrations/parlevo/projects",
                Reply::json(200, {{"projects", {{{"id", "p1"}, {"name", "Н"}, {"client", "C"}, {"status", "active"}, {"extra", 1}}}}}));
  tracker.route("POST", "/prefix/api/integrations/parlevo/push", Reply::json(200, push_reply()));
  // Only outer whitespace is removed on saving. The trailing slash stays in the stored address and
  // is dropped when a request is built, otherwise the targets below would contain a double slash.
  configure("  " + tracker.base_url() + "/prefix/ \n", "\t" + kTrackerToken + "  ");
  EXPECT_EQ(raw_setting("norvane_url"), tracker.base_url() + "/prefix/");
  // The raw row carries a protection prefix, while loading gives back the plain token. Reading the
  // database directly is what shows the difference.
  EXPECT_TRUE(raw_setting("norvane_token").starts_with("brindle-protected:"));
  EXPECT_EQ(*load_norvane_bridge_settings(state()),
            (NorvaneBridgeSettings{tracker.base_url() + "/prefix/", kTrackerToken}));

  auto projects = fetch_norvane_projects(state());
  ASSERT_OK(projects);
  // The reply's additional "extra" field doesn't disturb parsing; just the four known fields reach
  // the result.
  EXPECT_EQ(*projects, (std::vector<NorvaneProject>{{"p1", "Н", "C", "active"}}));

  const auto id = recording("  Звонок с клиентом ", "zoom");
  commitment(id, "mine", "  Отправить КП  ", "2026-03-10");
  report(id, R"({"summary":"  Итоги  ","tasks":["Позвонить"]})");
  auto pushed = push_report_to_norvane(state(), id, "  p1 ", std::nullopt);
  ASSERT_OK(pushed);
  EXPECT_EQ(*pushed, (NorvanePushResult{true, "p1", "Проект", 2, {"t1", "t2"}}));

  auto reqs = tracker.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/prefix/api/integrations/parlevo/projects");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + kTrackerToken);
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].target, "/prefix/api/integrations/parlevo/push");
  EXPECT_EQ(reqs[1].header("Authorization"), "Bearer " + kTrackerToken);
  EXPECT_EQ(reqs[1].header("content-type"), "application/json");
  // Compared as text, not as parsed JSON, so the key order is fixed too. The call title keeps its
  // spaces while the summary and task titles are trimmed, and the commitment comes before the
  // report's task. A missing deadline is sent as null, not left out.
  EXPECT_EQ(reqs[1].body,
            "{\"projectId\":\"p1\",\"callTitle\":\"  Звонок с клиентом \",\"summary\":\"Итоги\","
            "\"callDate\":\"2026-03-05\",\"externalId\":\"parlevo-" + std::to_string(id) + "\",\"tasks\":["
            "{\"title\":\"Отправить КП\",\"note\":\"из созвона · мы обещали · promise\",\"priority\":\"normal\",\"deadline\":\"2026-03-10\"},"
            "{\"title\":\"Позвонить\",\"note\":\"из ИИ-отчёта созвона\",\"priority\":\"normal\",\"deadline\":null}]}");
}

// Saving writes the address first and the token second, with no rollback between them. When the
// token write fails, the new address is therefore already stored beside the old token, and the
// caller gets the database error.
TEST_F(NorvaneTest, SavingStopsAtTheTokenKeepingTheNewUrl) {
  configure("https://old.example", "old-token");
  block_writes("norvane_token");
  auto r = save_norvane_bridge_settings(state(), {"https://new.example", "new-token"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().format_chain().find("blocked norvane_token"), std::string::npos);
  EXPECT_EQ(*load_norvane_bridge_settings(state()), (NorvaneBridgeSettings{"https://new.example", "old-token"}));
}

NorvaneTask from_commitment(std::string title, std::string note, std::optional<std::string> deadline = {}) {
  return {std::move(title), std::move(note), "normal", std::move(deadline)};
}
// Report items carry no direction or due date, so their note is one fixed text and their deadline
// is empty.
NorvaneTask from_report(std::string title) { return {std::move(title), "из ИИ-отчёта созвона", "normal", std::nullopt}; }

// Builds the row in memory with recording id 1 and kind "promise"; the kind ends up at the end of
// the expected note. Status is a parameter because only the exact value "open" passes the filter.
storage::Commitment open_commitment(std::int64_t id, std::string direction, std::string text,
                                    std::optional<std::string> due = {}, std::string status = "open") {
  return {id, 1, "promise", std::move(direction), std::move(text), std::nullopt, std::move(due), std::move(status)};
}

// Each case runs report reading and task building together, so a dropped item may have been
// removed by either step. Repeats are found by containment in both directions and the first one
// stays: "call" suppresses "call the client", and the reverse order keeps the longer text. The
// comparison is case-sensitive, so "send offer" survives beside "Send offer".
TEST(NorvaneTasks, Rules) {
  const std::string long301 = repeat("д", 301);
  struct Case {
    const char* name;
    std::vector<storage::Commitment> commitments;
    std::optional<std::vector<std::int64_t>> chosen;
    std::string report_json;
    std::vector<NorvaneTask> tasks;
  };
  const std::string mine = "из созвона · мы обещали · promise";
  const std::string ours = "из созвона · нам · promise";
  // A deadline needs at least 8 bytes, counted before trimming. "пятница" has 7 letters but 14
  // bytes and is kept, "пн" has 4 bytes and is dropped, and x with seven spaces just passes where
  // six spaces fail. In the case with chosen ids, 2 is done, 99 is unknown and the repeated 3
  // yields one task.
  const std::vector<Case> cases = {
      {"array elements and string next_step", {}, {},
       R"({"tasks":["a",""," ",7,"  d  "],"next_step":" n ","requirements":"ignored","agreements":{"x":"y"}})",
       {from_report("a"), from_report("d"), from_report("n")}},
      {"short then longer containing it", {}, {}, R"({"tasks":["call","call the client"]})", {from_report("call")}},
      {"longer then short contained in it", {}, {}, R"({"tasks":["call the client","call"]})",
       {from_report("call the client")}},
      {"item equal to a commitment, one differing in case", {open_commitment(1, "mine", " Send offer ")}, {},
       R"({"tasks":["Send offer","send offer"]})", {from_commitment("Send offer", mine), from_report("send offer")}},
      {"labels", {open_commitment(1, "theirs", "x"), open_commitment(2, "Mine", "y"), open_commitment(3, "mine", "z")},
       {}, "", {from_commitment("x", ours), from_commitment("y", ours), from_commitment("z", mine)}},
      {"deadlines by bytes",
       {open_commitment(1, "mine", "a", "2026-03-10"), open_commitment(2, "mine", "b", "пятница"),
        open_commitment(3, "mine", "c", "пн"), open_commitment(4, "mine", "d", "  x     "), open_commitment(5, "mine", "e", "  x    ")},
       {}, "",
       {from_commitment("a", mine, "2026-03-10"), from_commitment("b", mine, "пятница"), from_commitment("c", mine),
        from_commitment("d", mine, "  x     "), from_commitment("e", mine)}},
      {"titles cut to 300, blank texts dropped", {open_commitment(1, "mine", long301), open_commitment(2, "mine", " \n ")},
       {}, R"({"tasks":[" \t "]})", {from_commitment(repeat("д", 300), mine)}},
      {"chosen ids and status", {open_commitment(1, "mine", "a"), open_commitment(2, "mine", "b", {}, "done"),
                                  open_commitment(3, "mine", "c")},
       std::vector<std::int64_t>{3, 2, 3, 99}, "", {from_commitment("c", mine)}},
      {"empty chosen list is no filter", {open_commitment(1, "mine", "a"), open_commitment(2, "mine", "b", {}, "Open")},
       std::vector<std::int64_t>{}, "", {from_commitment("a", mine)}},
      {"unparsable report, commitments only", {open_commitment(1, "mine", "a")}, {}, "{not json",
       {from_commitment("a", mine)}},
      {"report not an object", {}, {}, R"(["a"])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_norvane_tasks(c.commitments, c.chosen, read_report_content(c.report_json).items), c.tasks);
  }
}

// Items come out as tasks, agreements, next_step, requirements. next_step may be an array, as
// here, or a single string, as in the task cases above. A summary that isn't a string counts as
// empty.
TEST(ReportContent, SummaryAndItems) {
  EXPECT_EQ(read_report_content(R"({"summary":"  s  ","tasks":["t"],"agreements":["a"],"next_step":["n1"],"requirements":["r"]})"),
            (ReportContent{"s", {"t", "a", "n1", "r"}}));
  EXPECT_EQ(read_report_content(R"({"summary":["s"]})"), ReportContent{});
  EXPECT_EQ(read_report_content(""), ReportContent{});
}

// The title falls back from window title to source app to a text with the id. Blank values are
// skipped, but a chosen value keeps its spaces. The same row is filled in step by step, so the
// order of these assignments matters.
TEST(NorvaneRecording, TitleAndDate) {
  storage::Recording r;
  r.id = 17;
  r.window_title = "   ";
  EXPECT_EQ(call_title(r), "Созвон #17");
  r.source_app = " Zoom ";
  EXPECT_EQ(call_title(r), " Zoom ");
  r.window_title = " Call ";
  EXPECT_EQ(call_title(r), " Call ");

  struct Case {
    std::string started;
    std::string date;
  };
  // The date is the first 10 bytes, or empty if the text is shorter or the cut would split a
  // character. "2026-03-0ж" has 9 ASCII bytes plus a two-byte letter, so byte 10 falls inside it
  // and the result is empty; in "2026-03-ж5" the letter ends exactly at byte 10 and is kept.
  for (const Case& c : std::vector<Case>{{"2026-03-05T23:59:59Z", "2026-03-05"},
                                         {"2026-03-05", "2026-03-05"},
                                         {"2026-03-0", ""},
                                         {"2026-03-0ж", ""},
                                         {"2026-03-ж5", "2026-03-ж"},
                                         {"", ""}}) {
    r.started_at_utc = c.started;
    EXPECT_EQ(norvane_call_date(r), c.date) << c.started;
  }
}

// Puts the fallbacks into one real request: blank title, no app, unusable date, no report, and a
// due text of 4 bytes that becomes null. The empty id list doesn't filter the commitment out, and
// the three trailing slashes of the address are all removed.
TEST_F(NorvaneTest, PushRecordingWithoutUsableTitleOrReport) {
  FakeHttpServer tracker;
  tracker.route("POST", "/api/integrations/parlevo/push", Reply::json(200, push_reply(false)));
  configure(tracker.base_url() + "///");
  const auto id = recording(" ", std::nullopt, "2026-03-0ж");
  commitment(id, "theirs", "Прислать договор", "пн", "request");
  auto r = push_report_to_norvane(state(), id, "p1", std::vector<std::int64_t>{});
  ASSERT_OK(r);
  EXPECT_FALSE(r->ok);  // the tracker's flag is passed on, not taken for a failure
  ASSERT_EQ(tracker.requests().size(), 1u);
  json body = tracker.requests()[0].json();
  EXPECT_EQ(body["callTitle"], "Созвон #" + std::to_string(id));
  EXPECT_EQ(body["callDate"], "");
  EXPECT_EQ(body["summary"], "");
  EXPECT_EQ(body["tasks"], json::parse(R"([{"title":"Прислать договор","note":"из созвона · нам · request","priority":"normal","deadline":null}])"));
}

TEST_F(NorvaneTest, FailuresGiveTheirTexts) {
  FakeHttpServer tracker;
  const std::string long_body = repeat("ошибка ", 60);  // 420 characters
  const auto id = recording("t", std::nullopt);
  commitment(id, "mine", "a");
  const auto empty_rec = recording("t", std::nullopt);
  // Both lambdas flatten success or the full error chain into one string, so the steps and the
  // table below can compare outcomes directly.
  auto list = [&] {
    auto r = fetch_norvane_projects(state());
    return r ? "ok:" + std::to_string(r->size()) : r.error().format_chain();
  };
  // Zero stands for the recording that has a commitment, letting most calls omit the argument.
  auto push = [&](std::int64_t rec = 0, std::string project = "p1") {
    auto r = push_report_to_norvane(state(), rec == 0 ? id : rec, project, std::nullopt);
    return r ? std::string("ok") : r.error().format_chain();
  };
  const std::string parse_error = "разбор ответа Norvane: response body is not the expected JSON";

  // Settings first: nothing is sent, and the settings error comes before the project id.
  EXPECT_EQ(list(), kNorvaneNotConfigured);
  EXPECT_EQ(push(0, " "), kNorvaneNotConfigured);
  // An address of slashes alone has nothing left once they are stripped, so it counts as not
  // configured. The blank token below does too, after trimming.
  configure("///", kTrackerToken);
  EXPECT_EQ(list(), kNorvaneNotConfigured);
  configure(tracker.base_url(), "   ");
  EXPECT_EQ(push(), kNorvaneNotConfigured);
  configure(tracker.base_url());
  // With valid settings the refusals become specific: blank project id, unknown recording, then a
  // recording with neither commitments nor a report. The request count below shows that these were
  // decided locally.
  EXPECT_EQ(push(0, " \t"), kNorvaneNoProject);
  EXPECT_EQ(push(9999), "запись 9999 не найдена");
  EXPECT_EQ(push(empty_rec), kNorvaneNothingToSend);
  EXPECT_TRUE(tracker.requests().empty());

  struct Case {
    int status;
    std::string body;
    std::string list_text;
    std::string push_text;
  };
  // Error bodies are cut to 200 characters for listing and 240 for pushing: 28 units of 7 plus 4
  // make 200, and 34 units plus 2 make 240. The 201 row fails in parsing, not on its status,
  // because taskIds is missing. A numeric project id is rejected, not converted.
  const std::vector<Case> cases = {
      // Cut by characters, not bytes, and not trimmed.
      {500, long_body, "Norvane 500 Internal Server Error: " + repeat("ошибка ", 28) + "ошиб",
       "Norvane 500 Internal Server Error: " + repeat("ошибка ", 34) + "ош"},
      {401, " bad token ", "Norvane 401 Unauthorized:  bad token ", "Norvane 401 Unauthorized:  bad token "},
      {403, "", "Norvane 403 Forbidden: ", "Norvane 403 Forbidden: "},
      {200, R"({"projects":[]})", "ok:0", parse_error},
      {200, R"([{"id":"p","name":"n","client":"c","status":"s"}])", parse_error, parse_error},
      {200, R"({"projects":[{"id":5,"name":"n","client":"c","status":"s"}]})", parse_error, parse_error},
      {201, R"({"ok":true,"projectId":"p","projectName":"n","tasksCreated":1})", parse_error, parse_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    tracker.route("GET", "/api/integrations/parlevo/projects", Reply::text(c.status, c.body));
    tracker.route("POST", "/api/integrations/parlevo/push", Reply::text(c.status, c.body));
    // Each call is made once and its text kept, so the leak check examines the same strings that
    // were compared.
    const std::string l = list();
    const std::string p = push();
    EXPECT_EQ(l, c.list_text);
    EXPECT_EQ(p, c.push_text);
    expect_no_secret(l + p, {kTrackerToken});
  }
}

// Separates two error families: a bad address or a timeout reads as unreachable, while a reply
// that began but never completed its JSON reads as a parsing error.
TEST_F(NorvaneTest, UnusableAddressesAndCutReplies) {
  FakeHttpServer listening;
  // Without a scheme the address is refused as invalid. A server really listens on that port, so
  // its empty request list shows that no scheme was assumed.
  configure("127.0.0.1:" + std::to_string(listening.port()));
  const auto id = recording("t", std::nullopt);
  commitment(id, "mine", "a");
  auto l = fetch_norvane_projects(state());
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().format_chain().starts_with("Norvane недоступен: invalid URL: ")) << l.error().format_chain();
  auto p = push_report_to_norvane(state(), id, "p", std::nullopt);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().format_chain().starts_with("Norvane недоступен: invalid URL: ")) << p.error().format_chain();
  EXPECT_TRUE(listening.requests().empty());

  FakeHttpServer never;
  Reply late = Reply::json(200, push_reply());
  // The delay is far longer than the 300 ms limit passed below, so the failure has to come from
  // the caller's timeout.
  late.delay = 20s;
  never.route("POST", "/api/integrations/parlevo/push", late);
  configure(never.base_url());
  auto timed_out = push_report_to_norvane(state(), id, "p", std::nullopt, 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().format_chain().starts_with("Norvane недоступен: ")) << timed_out.error().format_chain();
  EXPECT_NE(timed_out.error().format_chain().find("timed out"), std::string::npos);

  // The status arrives as 200 but the JSON breaks off and the connection stalls. After the 1 s
  // limit the incomplete body is still handed to the parser, which gives the parsing text instead
  // of the unreachable one.
  brindle_test::PartialReplyServer cut(200, R"({"projects":[)", brindle_test::PartialReplyServer::Ending::Stall);
  configure(cut.base_url());
  auto stalled = fetch_norvane_projects(state(), 1s);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().format_chain(), "разбор ответа Norvane: response body is not the expected JSON");
}

// The tracker goes through the environment's proxy unless NO_PROXY names its host.
TEST_F(NorvaneTest, TrackerRequestsUseTheEnvironmentsProxy) {
  brindle_test::ScopedProxyEnv env;
  brindle_test::FakeHttpProxy proxy;
  env.set("HTTP_PROXY", proxy.url());
  FakeHttpServer tracker;
  tracker.route("GET", "/api/integrations/parlevo/projects", Reply::json(200, {{"projects", json::array()}}));
  configure(tracker.base_url());
  ASSERT_OK(fetch_norvane_projects(state()));
  ASSERT_EQ(proxy.request_heads().size(), 1u);
  // A proxied plain HTTP request names the full address in its first line, not just the path. The
  // space at the end marks where the target stops, so a longer path wouldn't match.
  EXPECT_TRUE(proxy.request_heads()[0].starts_with("GET " + tracker.base_url() + "/api/integrations/parlevo/projects "))
      << proxy.request_heads()[0];
  EXPECT_EQ(tracker.requests().size(), 1u);

  // The change takes effect on the next fetch with the same state, so proxy settings can't be
  // cached from the first one. Both counters are cumulative: the proxy stays at 1 while the
  // tracker rises to 2.
  env.set("NO_PROXY", "127.0.0.1");
  ASSERT_OK(fetch_norvane_projects(state()));
  EXPECT_EQ(proxy.request_heads().size(), 1u);
  EXPECT_EQ(tracker.requests().size(), 2u);
}

}  // namespace
}  // namespace brindle::app
