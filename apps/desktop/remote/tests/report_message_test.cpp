/*
 * Checks the text message composed from a recording, its report and its commitments, and how
 * recipient tokens are sorted into the request that carries it. Message tests build rows in memory
 * and compare whole strings, so spacing and blank lines count as much as words. Recipient tests
 * follow a token from trimming through chat id parsing to relay or file targets, and the last test
 * fixes the JSON text of the requests. Nothing here opens a database or a connection.
 */
#include "brindle/app/report_message.hpp"

#include <gtest/gtest.h>

#include "brindle/app/records_json.hpp"
#include "brindle/app/tg_recipients.hpp"

namespace brindle::app {
namespace {

// The surrounding newlines belong to the text: they make the blank lines between the header, this
// notice and the signature.
const std::string kEmpty = "\n(отчёт ещё пуст — обработайте запись или допишите summary)\n";

std::string repeat(const std::string& unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The default duration of 65,400 ms prints as 1:05, which the expected headers rely on.
storage::Recording row(std::int64_t id, std::optional<std::string> window, std::optional<std::string> app,
                       std::optional<std::int64_t> duration = 65'400,
                       std::string started = "2026-03-05T10:00:00.5Z") {
  storage::Recording r;
  r.id = id;
  r.started_at_utc = std::move(started);
  r.duration_ms = duration;
  r.window_title = std::move(window);
  r.source_app = std::move(app);
  return r;
}

storage::ReportRow report(std::string json) { return {1, "sales", std::move(json), "m"}; }

storage::Commitment commitment(std::string direction, std::string text) {
  storage::Commitment c;
  c.direction = std::move(direction);
  c.text = std::move(text);
  c.status = "open";
  return c;
}

// The expected symbols are spelled as UTF-8 bytes, so this comparison doesn't depend on how the
// source file's own symbols are read.
TEST(ReportMessage, SymbolsAreTheseBytes) {
  const std::string m = compose_report_message(row(1, "T", {}), report(R"({"tasks":["x"]})"), {});
  EXPECT_EQ(m, "\xF0\x9F\x93\x9E T\n\xF0\x9F\x93\x85 2026-03-05 \xC2\xB7 \xE2\x8F\xB1 1:05\n\n"
               "Задачи / договорённости:\n\xE2\x80\xA2 x\n\n\xE2\x80\x94 Parlevo");
}

// Commitments come first with a direction label, then report items without one. Only the exact
// direction "mine" gives [мы]; "Mine" and an empty direction give [нам]. "звонить" is dropped
// because "Позвонить" already contains it, and the report's "[нам] Счёт" because a commitment
// produced that line. A short date is shown as it stands, unlike the tracker's call date, which
// becomes empty.
TEST(ReportMessage, ExactTextOfEachKindOfReport) {
  struct Case {
    const char* what;
    storage::Recording recording;
    std::optional<storage::ReportRow> report;
    std::vector<storage::Commitment> commitments;
    std::string expected;
  };
  const std::string head = "📞 Звонок\n📅 2026-03-05 · ⏱ 1:05\n";
  const Case cases[] = {
      {"no report, no commitments", row(5, "Звонок", {}, std::nullopt), {}, {},
       "📞 Звонок\n📅 2026-03-05 · ⏱ —\n" + kEmpty + "\n— Parlevo"},
      {"summary and two lines", row(5, "Звонок", {}),
       report(R"({"summary":"  Итог встречи \n","tasks":["Сделать A"]})"),
       {commitment("mine", "Отправить КП")},
       head + "\nИтог встречи\n\nЗадачи / договорённости:\n• [мы] Отправить КП\n• Сделать A\n\n— Parlevo"},
      {"blank title, no app", row(17, " \t", {}), {}, {}, "📞 Созвон #17\n📅 2026-03-05 · ⏱ 1:05\n" + kEmpty + "\n— Parlevo"},
      {"blank title, app", row(17, " ", "Zoom"), {}, {}, "📞 Zoom\n📅 2026-03-05 · ⏱ 1:05\n" + kEmpty + "\n— Parlevo"},
      {"blank title, blank app", row(17, " ", "  "), {}, {}, "📞 Созвон #17\n📅 2026-03-05 · ⏱ 1:05\n" + kEmpty + "\n— Parlevo"},
      {"padded title kept", row(3, "  Окно  ", "Zoom"), {}, {}, "📞   Окно  \n📅 2026-03-05 · ⏱ 1:05\n" + kEmpty + "\n— Parlevo"},
      {"short date used whole", row(5, "Звонок", {}, 65'400, "2026-03"), {}, {},
       "📞 Звонок\n📅 2026-03 · ⏱ 1:05\n" + kEmpty + "\n— Parlevo"},
      {"not JSON", row(5, "Звонок", {}), report("{\"summary\":"), {}, head + kEmpty + "\n— Parlevo"},
      {"an array", row(5, "Звонок", {}), report(R"(["summary","x"])"), {}, head + kEmpty + "\n— Parlevo"},
      {"next_step string, summary array, object in tasks", row(5, "Звонок", {}),
       report(R"({"summary":["a"],"tasks":[{"t":1}," ",7,"A"],"agreements":"no","next_step":" Созвон во вторник ","requirements":["R"]})"),
       {}, head + "\nЗадачи / договорённости:\n• A\n• Созвон во вторник\n• R\n\n— Parlevo"},
      {"commitment covers an equal item; theirs", row(5, "Звонок", {}),
       report(R"({"tasks":["Позвонить","звонить","Написать"],"agreements":["[нам] Счёт"]})"),
       {commitment("mine", "  Позвонить  "), commitment("theirs", "Счёт"), commitment("mine", "   ")},
       head + "\nЗадачи / договорённости:\n• [мы] Позвонить\n• [нам] Счёт\n• Написать\n\n— Parlevo"},
      {"closed and other directions", row(5, "Звонок", {}), {},
       {commitment("Mine", "Один"), commitment("", "Два")},
       head + "\nЗадачи / договорённости:\n• [нам] Один\n• [нам] Два\n\n— Parlevo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose_report_message(c.recording, c.report, c.commitments), c.expected) << c.what;
  }
}

// Milliseconds are dropped, not rounded, so 59,999 stays 0:59. Hours appear from 3,600,000 ms on,
// and minutes are then padded: 3,725 seconds give 1:02:05. Hours don't roll over into days, and an
// absent duration differs from zero.
TEST(ReportMessage, Durations) {
  const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
      {std::nullopt, "—"}, {0, "0:00"},         {42'000, "0:42"},       {59'999, "0:59"},
      {65'400, "1:05"},    {3'599'999, "59:59"}, {3'600'000, "1:00:00"}, {3'725'000, "1:02:05"},
      {36'000'000 * 10LL, "100:00:00"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_call_duration(ms), text) << (ms ? *ms : -1);
}

TEST(ReportMessage, LongMessageIsCutToItsFirstCharactersAndAnEllipsis) {
  // Four-byte characters count once each.
  const std::string title = repeat("😀", 5000);
  // The two characters of the prefix, 3,897 of the title and the ellipsis add up to 3,900, so the
  // ellipsis counts towards the limit.
  const std::string m = compose_report_message(row(1, title, {}), {}, {});
  EXPECT_EQ(m, "📞 " + repeat("😀", 3897) + "…");
  EXPECT_EQ(utf8_chars(m), kReportMessageMaxChars);

  // Exactly the limit is sent whole; one more is cut.
  const std::string tail = "\n📅 2026-03-05 · ⏱ 1:05\n" + kEmpty + "\n— Parlevo";
  // Measures everything except the title, so the title can be sized to land exactly on the limit.
  // At 3,901 characters the first 3,899 are kept and the ellipsis added, which costs the last two
  // letters of the signature.
  const std::size_t fixed = utf8_chars("📞 " + tail);
  const std::string whole = compose_report_message(row(1, repeat("я", 3900 - fixed), {}), {}, {});
  EXPECT_EQ(utf8_chars(whole), 3900u);
  EXPECT_TRUE(whole.ends_with("— Parlevo"));
  const std::string cut = compose_report_message(row(1, repeat("я", 3901 - fixed), {}), {}, {});
  EXPECT_EQ(utf8_chars(cut), 3900u);
  EXPECT_TRUE(cut.ends_with("— Parle…"));
}

TEST(ReportMessage, BrokenBytesInATitleAreReplaced) {
  // The literals are split before "b" because it is a hex digit and would otherwise be read as
  // part of the escape. The invalid byte becomes U+FFFD and the text around it survives.
  const std::string m = compose_report_message(row(1, "a\xFF" "b", {}), {}, {});
  EXPECT_TRUE(m.starts_with("📞 a\xEF\xBF\xBD" "b\n")) << m;
}

// Duplicates are judged after trimming, and the first occurrence sets the order.
TEST(Recipients, NormalisedTrimmedWithoutBlanksOrDuplicates) {
  EXPECT_EQ(normalize_recipients({" 123 ", "123", ""}), std::vector<std::string>{"123"});
  EXPECT_EQ(normalize_recipients({"  ", "\t"}), std::vector<std::string>{});
  EXPECT_EQ(normalize_recipients({"@b", " me", "42", "@b ", "me"}), (std::vector<std::string>{"@b", "me", "42"}));
}

// Parsing accepts one optional sign and digits within the 64-bit range, with no spaces.
// is_chat_id_recipient is looser: it is true for what is neither a self word nor starts with @, so
// "abc" and an empty token pass although they don't parse. Case is ignored for the Latin self
// words but not for the Cyrillic one.
TEST(Recipients, ChatIdsAndSelfWords) {
  const std::pair<const char*, std::optional<std::int64_t>> ids[] = {
      {"-100123", -100123}, {"+5", 5}, {"0", 0}, {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775808", {}}, {"12345678901234567890", {}},
      {"12a", {}}, {"", {}}, {"-", {}}, {"+", {}}, {"+-5", {}}, {" 5", {}}, {"1.0", {}},
  };
  for (const auto& [token, id] : ids) EXPECT_EQ(parse_chat_id(token), id) << token;

  const std::pair<const char*, bool> chat_id_recipient[] = {
      {"me", false}, {"ME", false}, {"Self", false}, {"себе", false}, {"СЕБЕ", true},
      {"@name", false}, {"@", false}, {"42", true}, {"abc", true}, {"", true}, {"mee", true},
  };
  for (const auto& [token, expected] : chat_id_recipient) EXPECT_EQ(is_chat_id_recipient(token), expected) << token;
}

// Numbers that fit become chat ids; other plain tokens, even digits too long for 64 bits, go to
// the usernames. One leading @ is removed, so "@@x" leaves "@x", and a bare "@" vanishes. If
// nothing remains, as with "@" alone, the message goes to the user's own chat.
TEST(Recipients, RelayClassification) {
  struct Case {
    std::vector<std::string> tokens;
    CallShareRequest expected;
  };
  const Case cases[] = {
      {{"-100123", "+5"}, {"t", false, {}, {-100123, 5}}},
      {{"12a", "12345678901234567890"}, {"t", false, {"12a", "12345678901234567890"}, {}}},
      {{"@Name", "@", "@@x"}, {"t", false, {"Name", "@x"}, {}}},
      {{"ME", "Self"}, {"t", true, {}, {}}},
      {{"СЕБЕ", "себе"}, {"t", true, {"СЕБЕ"}, {}}},
      {{"@"}, {"t", true, {}, {}}},
      {{"me", "@a", "42"}, {"t", true, {"a"}, {42}}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_for_relay("t", c.tokens), c.expected) << c.tokens.front();
}

// Only numeric ids and the self words can receive a file. "@Name" alone leaves no target, so the
// self flag is set; with 42 present the unusable tokens are simply dropped.
TEST(Recipients, FileTargets) {
  EXPECT_EQ(file_targets({"@Name"}), (FileTargets{true, {}}));
  EXPECT_EQ(file_targets({"@Name", "abc", "42", "-100"}), (FileTargets{false, {42, -100}}));
  EXPECT_EQ(file_targets({"42", "self"}), (FileTargets{true, {42}}));
}

// Comparing text fixes the key order, the escaping and the empty arrays, which are sent and not
// omitted. Chat ids are numbers in the relay request but a string in the direct one, and the emoji
// is written unescaped.
TEST(RequestBodies, ExactJson) {
  EXPECT_EQ(to_json(CallShareRequest{"a\"\n", false, {"Name", "@x"}, {42, -100}}),
            R"({"text":"a\"\n","to_self":false,"to_usernames":["Name","@x"],"to_chat_ids":[42,-100]})");
  EXPECT_EQ(to_json(CallShareRequest{"t", true, {}, {}}),
            R"({"text":"t","to_self":true,"to_usernames":[],"to_chat_ids":[]})");
  EXPECT_EQ(to_json(TgSendMessage{"42", "📞 x"}),
            R"({"chat_id":"42","text":"📞 x","disable_web_page_preview":true})");
}

}  // namespace
}  // namespace brindle::app
