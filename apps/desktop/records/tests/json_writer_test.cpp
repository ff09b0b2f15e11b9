/*
 * Pins the exact JSON text written for records, lists and plain values, then checks that other
 * readers get the same values back. The golden table compares whole strings and passes each one to
 * an independent parser. Further tests feed in awkward strings and floats, including pseudorandom
 * ones from fixed seeds, and compare what is read back with the input or with its lossy UTF-8
 * form. The last test drives the writer by hand to check the commas between nested values.
 */
#include "brindle/app/records_json.hpp"

#include <gtest/gtest.h>

#include "brindle/encoding.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>

namespace brindle::app {
namespace {

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Sets the fields that are written as plain values and leaves the optional ones untouched, so they
// come out as null. Other tests start from this and change what they need.
Recording bare_recording() {
  Recording r;
  r.id = 1;
  r.uuid = "u";
  r.started_at_utc = "2025-03-07T09:41:05Z";
  r.status = RecordingStatus::Finalized;
  r.mode = "cloud";
  r.mic_path = "/m";
  r.sys_path = "/s";
  r.capture_kind = "none";
  return r;
}

// Leaves `accent` at its default, which is why the expected text below has `ember` there while the
// other unset fields are null.
AccountSnapshot account() {
  AccountSnapshot a;
  a.id = "acc";
  a.plan = "free";
  a.quota_limit = -5;
  a.quota_used = 0;
  a.period = "2025-03";
  return a;
}

TEST(JsonWriter, GoldenTexts) {
  struct Case {
    const char* name;
    // The text is made only when the loop calls this. Some of these lambdas refer to locals of the
    // test, which works because the loop runs in the same scope.
    std::function<std::string()> write;
    std::string expected;
  };
  Recording full = bare_recording();
  // The largest id and the smallest duration put both ends of the 64-bit range into one record, so
  // any detour through a double would change the digits.
  full.id = kI64Max;
  full.duration_ms = kI64Min;
  full.status = RecordingStatus::Error;
  full.source_app = "app";
  full.window_title = "Звонок \"Q1\"";
  full.error = "e";
  full.capture_kind = "window";
  full.video_path = "/v.mp4";
  full.video_error = "ve";
  full.deliverable_path = "/d.mp4";
  full.video_first_pts_ms = -40;
  full.analysis_error = "ae";
  full.is_lesson = true;

  AccountSnapshot acc_full = account();
  acc_full.telegram_username = "tg";
  // Needs more than 32 bits, so a narrowed id would show in the output.
  acc_full.telegram_user_id = -5000000000;
  acc_full.quota_limit = std::numeric_limits<std::int32_t>::min();
  acc_full.quota_used = std::numeric_limits<std::int32_t>::max();
  acc_full.display_name = "Имя";
  // An empty text is still a present value: it is written as `""`, not as null.
  acc_full.bio = "";
  acc_full.accent = "rose";
  acc_full.avatar_b64 = "AAAA";
  // Also used inside the ready claim row, which wraps it in an outer object, so the account must
  // look the same nested as it would alone.
  const std::string acc_text =
      R"({"id":"acc","telegram_username":null,"telegram_user_id":null,"plan":"free","quota_limit":-5,)"
      R"("quota_used":0,"period":"2025-03","display_name":null,"bio":null,"accent":"ember","avatar_b64":null})";

  AnalysisView view;
  view.status = "ready";
  // This field is text that happens to hold JSON. It is written as a string with its quotes
  // escaped, not as a nested object, so the inner `\"b\"` gains a second layer of backslashes in
  // the expected row.
  view.report_json = R"({"summary":"a \"b\"","tasks":["x"]})";
  view.template_key = "sales";
  // Filled by position: id 7 and recording 1 come first, and the start and end times stand just
  // before the text.
  view.segments = {{7, 1, "mic", "me", 0, 1500, "Привет"}};
  // Holds a raw line feed, which must come out as `\n`, and an absent assignee next to a present
  // due date, so that null and text are both seen in neighbouring fields.
  view.commitments = {{3, 1, "task", "mine", "send\nit", std::nullopt, "2025-03-10", "open"}};

  std::vector<Case> cases = {
      {"recording, every optional absent", [] { return to_json(bare_recording()); },
       R"({"id":1,"uuid":"u","started_at_utc":"2025-03-07T09:41:05Z","duration_ms":null,)"
       R"("status":"finalized","source_app":null,"window_title":null,"mode":"cloud","mic_path":"/m",)"
       R"("sys_path":"/s","error":null,"capture_kind":"none","video_path":null,"video_error":null,)"
       R"("deliverable_path":null,"video_first_pts_ms":null,"analysis_error":null,"is_lesson":false})"},
      {"recording, every field set", [&] { return to_json(full); },
       R"({"id":9223372036854775807,"uuid":"u","started_at_utc":"2025-03-07T09:41:05Z",)"
       R"("duration_ms":-9223372036854775808,"status":"error","source_app":"app",)"
       R"("window_title":"Звонок \"Q1\"","mode":"cloud","mic_path":"/m","sys_path":"/s","error":"e",)"
       R"("capture_kind":"window","video_path":"/v.mp4","video_error":"ve","deliverable_path":"/d.mp4",)"
       R"("video_first_pts_ms":-40,"analysis_error":"ae","is_lesson":true})"},
      {"status words",
       [] {
         std::vector<RecordingStatus> all;
         // Walks the numeric values from 0 to Error, which relies on the enumerators having no
         // gaps and on Error being the last. A status added after Error would not be visited; one
         // added before it changes the expected list.
         for (int i = 0; i <= static_cast<int>(RecordingStatus::Error); ++i) {
           all.push_back(static_cast<RecordingStatus>(i));
         }
         return to_json(all);
       },
       R"(["recording","finalized","transcribing","transcribed","analyzing","analyzed","ready","rejected","error"])"},
      {"escapes", [] { return to_json(std::string("\"\\\b\t\n\f\r\x01\x1f/\x7f" "Ж")); },
       "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xD0\x96\""},
      {"NUL inside a text", [] { return to_json(std::string("a\0b", 3)); }, R"("a\u0000b")"},
      {"invalid UTF-8 path", [] { return to_json(std::string("/rec/\xff\xfe\xD0\x96\xE2\x82.ogg")); },
       "\"/rec/\xEF\xBF\xBD\xEF\xBF\xBD\xD0\x96\xEF\xBF\xBD.ogg\""},
      {"integer limits",
       [] {
         // Uses the writer directly because one vector cannot hold these different integer types.
         JsonWriter w;
         w.begin_array();
         write_json(w, kI64Min), write_json(w, kI64Max);
         write_json(w, std::numeric_limits<std::int32_t>::min());
         write_json(w, std::numeric_limits<std::int32_t>::max());
         write_json(w, std::numeric_limits<std::uint32_t>::max());
         write_json(w, std::numeric_limits<std::uint64_t>::max());
         // An eight-bit value must come out as the number 255 and not as a character.
         write_json(w, std::uint8_t{255}), write_json(w, std::int64_t{0});
         w.end_array();
         return w.take();
       },
       "[-9223372036854775808,9223372036854775807,-2147483648,2147483647,4294967295,"
       "18446744073709551615,255,0]"},
      {"floats",
       [] {
         // Whole numbers keep a `.0`, so they still read as floating point. The literal 123456789
         // is not representable as a float and rounds to 123456792, which is what gets written.
         // NaN and the infinities have no JSON form and become null.
         return to_json(std::vector<float>{0.0f, 1.0f, 300.0f, 0.1f, -0.0f, 3.4028235e38f, 1e-45f,
                                           123456789.0f, std::nanf(""),
                                           std::numeric_limits<float>::infinity(),
                                           -std::numeric_limits<float>::infinity()});
       },
       "[0.0,1.0,300.0,0.1,-0.0,3.4028235e+38,1e-45,123456792.0,null,null,null]"},
      {"mic level 0 and NaN",
       [] { return to_json(MicLevel{0.0f}) + "\n" + to_json(MicLevel{std::nanf("")}); },
       R"({"level":0.0})" "\n" R"({"level":null})"},
      {"pending claim", [] { return to_json(ClaimStatus::pending()); }, R"({"status":"pending"})"},
      {"ready claim", [&] { return to_json(ClaimStatus::ready(account())); },
       R"({"status":"ready","account":)" + acc_text + "}"},
      {"account, every field set", [&] { return to_json(acc_full); },
       R"({"id":"acc","telegram_username":"tg","telegram_user_id":-5000000000,"plan":"free",)"
       R"("quota_limit":-2147483648,"quota_used":2147483647,"period":"2025-03","display_name":"Имя",)"
       R"("bio":"","accent":"rose","avatar_b64":"AAAA"})"},
      {"analysis view", [&] { return to_json(view); },
       R"({"status":"ready","report_json":"{\"summary\":\"a \\\"b\\\"\",\"tasks\":[\"x\"]}",)"
       R"("template_key":"sales","segments":[{"id":7,"recording_id":1,"track":"mic","speaker":"me",)"
       R"("t_start_ms":0,"t_end_ms":1500,"text":"Привет"}],"commitments":[{"id":3,"recording_id":1,)"
       R"("kind":"task","direction":"mine","text":"send\nit","assignee":null,"due":"2025-03-10",)"
       R"("status":"open"}],"analysis_error":null})"},
      {"empty analysis view", [] { return to_json(AnalysisView{"finalized", {}, {}, {}, {}, "boom"}); },
       R"({"status":"finalized","report_json":null,"template_key":null,"segments":[],"commitments":[],)"
       R"("analysis_error":"boom"})"},
      {"empty lists",
       [] {
         // Empty vectors are written as `[]`, never left out or turned into null, both on their
         // own and inside records.
         return to_json(std::vector<Recording>{}) + "\n" + to_json(TgNotifySettings{"t", {}, false}) + "\n" +
                to_json(Resp{0, {}}) + "\n" + to_json(NorvanePushResult{true, "p", "P", 0, {}});
       },
       R"([])" "\n" R"({"bot_token":"t","contacts":[],"auto_send_self":false})" "\n" R"({"sent":0,"failed":[]})" "\n"
       R"({"ok":true,"project_id":"p","project_name":"P","tasks_created":0,"task_ids":[]})"},
      {"recordings folder, free space 0 and unknown",
       [] {
         // Zero free bytes and an unknown amount must stay distinct: 0 in the first record, null
         // in the second.
         return to_json(RecordingsDirInfo{"/a", "/b", false, 0}) + "\n" +
                to_json(RecordingsDirInfo{"/a", "/a", true, std::nullopt});
       },
       R"({"path":"/a","default_path":"/b","is_default":false,"free_bytes":0})" "\n"
       R"({"path":"/a","default_path":"/a","is_default":true,"free_bytes":null})"},
      {"events",
       [] {
         // The failed event has a negative id and a Cyrillic error text, both of which must pass
         // through unchanged; the successful one writes its missing error as null.
         return to_json(AnalysisProgress{42, "transcribing", 25}) + "\n" +
                to_json(AnalysisDone{42, true, std::nullopt}) + "\n" +
                to_json(AnalysisDone{-1, false, "сбой: нет сети"});
       },
       R"({"recording_id":42,"stage":"transcribing","percent":25})" "\n" R"({"recording_id":42,"ok":true,"error":null})" "\n"
       R"({"recording_id":-1,"ok":false,"error":"сбой: нет сети"})"},
      {"update info",
       [] {
         return to_json(UpdateInfo{"1.2.0", "1.1.0", "fixes\n- one", "2025-03-07T09:41:05+03:00"}) + "\n" +
                to_json(UpdateInfo{"1.2.0", "1.1.0", std::nullopt, std::nullopt});
       },
       R"({"version":"1.2.0","current_version":"1.1.0","notes":"fixes\n- one","date":"2025-03-07T09:41:05+03:00"})" "\n"
       R"({"version":"1.2.0","current_version":"1.1.0","notes":null,"date":null})"},
      {"settings records",
       [] {
         return to_json(AiSettings{"d", "o", "u", "p", "f", "s", "cloud", "su", "st"}) + "\n" +
                to_json(AiKeyCheck{true, false, "ok", "нет"}) + "\n" +
                to_json(NorvaneBridgeSettings{"https://n", "tok"}) + "\n" +
                to_json(std::vector<TgContact>{{"1", "Я", "-100"}, {"2", "B", "@b"}});
       },
       R"({"deepgram_key":"d","openai_key":"o","openai_base_url":"u","openai_proxy":"p","model_fast":"f",)"
       R"("model_strong":"s","mode":"cloud","server_url":"su","server_token":"st"})" "\n"
       R"({"deepgram_ok":true,"openai_ok":false,"deepgram_msg":"ok","openai_msg":"нет"})" "\n"
       R"({"url":"https://n","token":"tok"})" "\n"
       R"([{"id":"1","name":"Я","chat_id":"-100"},{"id":"2","name":"B","chat_id":"@b"}])"},
      {"capture and devices",
       [] {
         // An absent record is a bare null, while a present one still lists its absent members as
         // nulls. The width is the largest unsigned 32-bit value, which a signed conversion would
         // turn into -1.
         return to_json(std::optional<CaptureRequest>{}) + "\n" +
                to_json(CaptureRequest{"window", std::nullopt, std::nullopt}) + "\n" +
                to_json(std::vector<CaptureSource>{
                    {"0x1a", CaptureSourceKind::Screen, "Экран 1 (1280x720)", 4294967295u, 0}}) + "\n" +
                to_json(std::vector<AudioDevice>{{"alsa_input.x", "Mic", true}});
       },
       R"(null)" "\n" R"({"kind":"window","source_id":null,"title":null})" "\n"
       R"j([{"id":"0x1a","kind":"screen","label":"Экран 1 (1280x720)","width":4294967295,"height":0}])j" "\n"
       R"([{"id":"alsa_input.x","name":"Mic","is_default":true}])"},
      {"tracker and relay",
       [] {
         return to_json(std::vector<NorvaneProject>{{"p1", "Alpha", "", "active"}}) + "\n" +
                to_json(NorvanePushResult{false, "p1", "Alpha", 4294967295u, {"t1", "t2"}}) + "\n" +
                to_json(Resp{2, {"@x: blocked"}}) + "\n" + to_json(AuthStart{"n", "https://t.me/x?start=n"});
       },
       R"([{"id":"p1","name":"Alpha","client":"","status":"active"}])" "\n"
       R"({"ok":false,"project_id":"p1","project_name":"Alpha","tasks_created":4294967295,"task_ids":["t1","t2"]})" "\n"
       R"({"sent":2,"failed":["@x: blocked"]})" "\n" R"({"nonce":"n","url":"https://t.me/x?start=n"})"},
      {"lesson stats and preview",
       [] {
         // The slashes in the base64 text are not escaped, although JSON would allow it.
         return to_json(std::vector<LessonMistakeStat>{{"grammar", 5, 2}}) + "\n" +
                to_json(PreviewFrame{"/9j/4A==", 640, 360});
       },
       R"([{"category":"grammar","total":5,"lessons":2}])" "\n" R"({"jpeg_b64":"/9j/4A==","width":640,"height":360})"},
      {"plain results",
       [] {
         // A string literal converts to bool by a built-in conversion, ahead of any conversion to
         // a string class. The quoted result shows that the text overload is the one chosen.
         return to_json(std::int64_t{-7}) + "\n" + to_json("text") + "\n" + to_json(true) + "\n" +
                to_json(nullptr) + "\n" + to_json(std::optional<std::string>{}) + "\n" +
                to_json(std::vector<float>{0.5f, 1.0f});
       },
       "-7\n\"text\"\ntrue\nnull\nnull\n[0.5,1.0]"},
  };
  // Line feeds separate the values of one case (the writer never writes a raw one); each value is
  // JSON that an independent reader accepts.
  for (const auto& c : cases) {
    std::string got = c.write();
    EXPECT_EQ(got, c.expected) << c.name;
    std::size_t start = 0;
    // Checks one line at a time. For `1\n2`, of size 3, the pieces are 0 to 1 and 2 to 3, then
    // start becomes 4 and the loop ends. The `<=` lets an empty text or a trailing line feed yield
    // an empty piece, which the parser refuses.
    while (start <= got.size()) {
      std::size_t end = std::min(got.find('\n', start), got.size());
      EXPECT_TRUE(nlohmann::json::accept(got.substr(start, end - start))) << c.name << ": " << got.substr(start, end - start);
      start = end + 1;
    }
  }
}

// Texts with every escape, broken UTF-8 and whole rows read back through an independent reader.
TEST(JsonWriter, TextsParseWithAnIndependentReader) {
  // The length of 20 cuts the emoji after three of its four bytes, so the text holds two kinds of
  // broken UTF-8: the lone FF byte and a truncated sequence.
  std::string tricky("\"\\\b\t\n\f\r\x01\x1f/\x7f Ж \xff 😀", 20);
  // The explicit length keeps the leading NUL, at which a plain literal would end.
  tricky += std::string("\0end", 4);
  auto parsed = nlohmann::json::parse(to_json(tricky));
  std::string lossy = parsed.get<std::string>();
  // The first 14 bytes run through the Cyrillic letter and are valid, so they must return
  // unchanged. Replacement characters can appear only after them.
  EXPECT_EQ(lossy.substr(0, 14), tricky.substr(0, 14));
  EXPECT_NE(lossy.find("\xEF\xBF\xBD"), std::string::npos);
  EXPECT_EQ(lossy.substr(lossy.size() - 4), std::string("\0end", 4));

  Recording r = bare_recording();
  r.window_title = "tab\there";
  auto j = nlohmann::json::parse(to_json(std::vector<Recording>{r, r}));
  ASSERT_EQ(j.size(), 2u);
  // All 18 members are present even though most optional ones are unset, so readers can rely on
  // the keys being there.
  EXPECT_EQ(j[0].size(), 18u);
  EXPECT_EQ(j[1]["window_title"], "tab\there");
  EXPECT_TRUE(j[0]["duration_ms"].is_null());
  // Escape decisions over every byte value, in every place of an 8-byte word.
  for (int c = 0; c < 128; ++c) {
    // Nine characters make one full 8-byte word plus one left over, so positions 0 to 7 fall
    // inside the word and 8 in the tail. Values stop at 127 because a lone higher byte is not
    // UTF-8 and would return as U+FFFD.
    for (int at = 0; at < 9; ++at) {
      std::string s(9, 'a');
      s[at] = static_cast<char>(c);
      ASSERT_EQ(nlohmann::json::parse(to_json(s)).get<std::string>(), s) << c << " at " << at;
    }
  }
}

// Texts pieced together from valid and broken UTF-8, escapes and plain ASCII at every offset of
// the word-at-a-time scan: each reads back as the lossy form of its bytes.
TEST(JsonWriter, MixedUtf8ReadsBackAsItsLossyForm) {
  // Neighbouring pieces may combine: E2 82 followed by 80 forms a valid character. This is why the
  // expected value comes from the whole string and not from each piece. The literal `"\xD0" "a"`
  // is split because `a` is a hex digit and would otherwise extend the escape.
  const std::vector<std::string> pieces = {
      "a", "word ", "\"", "\\", "\n", std::string("\0", 1), "\x1f", "\xD0\x96", "\xD1\x91", "\xC3\xA9",
      "\xC2\x80", "\xDF\xBF", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\x80", "\xBF", "\xC3", "\xD0" "a", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\xFF", "\xE2\x82", "\xD0\xD0\x96"};
  // The fixed seed and the plain modulo give the same texts on every run, so a failure can be
  // repeated.
  std::mt19937 rng(20260101);
  for (int n = 0; n < 3000; ++n) {
    std::string s;
    // Between 0 and 23 pieces, so the empty text is covered too.
    const int count = static_cast<int>(rng() % 24);
    for (int k = 0; k < count; ++k) s += pieces[rng() % pieces.size()];
    const std::string text = to_json(s);
    ASSERT_EQ(nlohmann::json::parse(text).get<std::string>(), utf8_lossy(s)) << testing::PrintToString(s);
  }
  // A long Cyrillic text is copied as it stands.
  std::string long_text;
  // Mixes two-byte and one-byte characters over many words; nothing in it needs escaping, so just
  // the two outer quotes are added.
  for (int k = 0; k < 200; ++k) long_text += "слово word ";
  EXPECT_EQ(to_json(long_text), "\"" + long_text + "\"");
}

TEST(JsonWriter, FloatsReadBackBitExact) {
  std::mt19937 rng(12345);
  // The chosen values sit at the edges: both zeros, the smallest subnormal and the smallest normal
  // value, the maximum, and 2^24, above which odd integers round, so 16777217 becomes 16777216.
  std::vector<float> values = {0.0f, -0.0f, 1.0f, 0.1f, 300.0f, 1e-45f, 1.17549435e-38f,
                               3.4028235e38f, 16777216.0f, 16777217.0f, 1e20f, 1e-7f};
  for (int i = 0; i < 1000000; ++i) {
    // Random bits, unlike random numbers, reach all exponents evenly. Patterns that are NaN or
    // infinite are skipped, since these are written as null and cannot be read back.
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    if (std::isfinite(f)) values.push_back(f);
  }
  std::string text;
  for (float f : values) {
    // The function appends, so the reused buffer must be emptied first.
    text.clear();
    append_json_f32(text, f);
    float back = std::strtof(text.c_str(), nullptr);
    // Compares bits because 0.0 and -0.0 are equal as floats, and a lost sign would go unnoticed.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << text;
    // A point or an exponent marks the text as floating point. Either will do: `1e-45` has no
    // point.
    ASSERT_NE(text.find_first_of(".e"), std::string::npos) << text;
  }
}

TEST(JsonWriter, CommasInNestedStructures) {
  JsonWriter w;
  w.begin_object();
  // Closed containers count as elements: the empty array and object must each be followed by a
  // comma before the next value, giving `[[],{},1]`.
  w.key("a"), w.begin_array(), w.begin_array(), w.end_array(), w.begin_object(), w.end_object();
  w.integer(1), w.end_array();
  // The raw text goes in as it stands, yet the writer must still treat it as one value so that the
  // next key gets its comma.
  w.key("b"), w.raw_value(R"({"x":1})");
  w.key("c"), w.null();
  w.end_object();
  EXPECT_EQ(w.text(), R"({"a":[[],{},1],"b":{"x":1},"c":null})");
  // Whole doubles keep `.0` and the sign of zero, as floats do, while large ones switch to an
  // exponent without a point.
  EXPECT_EQ(format_f64(60.0), "60.0");
  EXPECT_EQ(format_f64(-0.0), "-0.0");
  EXPECT_EQ(format_f64(1e300), "1e+300");
  EXPECT_EQ(format_f64(0.1), "0.1");
}

}  // namespace
}  // namespace brindle::app
