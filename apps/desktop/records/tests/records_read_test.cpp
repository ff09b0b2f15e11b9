/*
 * Checks the readers that turn JSON text into account, contact, sharing, sign-in and tracker
 * records, and pins the exact text their failures give. A table row names a reader, and a shared
 * map finds the function that runs it and renders the result as one string: the record written
 * back as JSON, or the error chain. One comparison therefore covers parsing, writing and error
 * positions together. Two further tests work beside the table: one writes records and reads them
 * back, the other steps through an array element by element with a reader whose position carries
 * over between calls.
 */
#include "brindle/app/records_read.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "brindle/app/records_json.hpp"

namespace brindle::app {
namespace {

// Folds success and failure into one string, so a table row needs a single expected column. A
// successful record goes through to_json, which makes a passing row depend on the writer as well
// as the reader: {"sent":2} is expected back as {"sent":2,"failed":[]}, with the absent list
// written out.
template <class T>
std::string outcome(const Result<T>& r) {
  return r ? to_json(*r) : r.error().format_chain();
}

// A reader of one record at the position, then the trailing rule, as every whole text is read.
template <class T>
std::function<std::string(std::string_view)> whole(Result<T> (*read)(JsonReader&)) {
  // T is deduced from the function passed in, so whole(read_tg_contact) needs no explicit type.
  // The pointer is captured by value because the returned function stays in the readers map long
  // after this call has ended.
  return [read](std::string_view text) {
    // One reader serves both steps, so finish starts at the position where the record ended.
    JsonReader r(text);
    auto v = read(r);
    // A failed read is reported before the rest of the text is looked at. For {}x that gives the
    // missing `id` at column 2, not the stray x at column 3 that the "any" entry reports for the
    // same text.
    if (!v) return v.error().format_chain();
    // Whitespace after the record passes, while other text is an error: kProject is 47 bytes long,
    // so an x appended to it is reported at column 48.
    auto end = r.finish();
    return end ? to_json(*v) : end.error().format_chain();
  };
}

// The map is built on the first call and shared from then on. Returning a reference to the one
// static object matters to the table loop, which takes find and end from separate calls: iterators
// compared with each other must come from the same container. The keys are the names used in the
// rows, so renaming one means changing its rows too.
const std::map<std::string, std::function<std::string(std::string_view)>>& readers() {
  // Functions that take a whole text go through outcome. The two that take a JsonReader are
  // wrapped by whole, which adds the end-of-text check they would otherwise lack here.
  static const std::map<std::string, std::function<std::string(std::string_view)>> m = {
      {"account", [](std::string_view t) { return outcome(parse_account_snapshot(t)); }},
      {"account reply", [](std::string_view t) { return outcome(read_account_reply(t)); }},
      {"contacts", [](std::string_view t) { return outcome(parse_tg_contacts(t)); }},
      {"contact", whole(read_tg_contact)},
      {"resp", [](std::string_view t) { return outcome(parse_call_share_resp(t)); }},
      {"share file resp", [](std::string_view t) { return outcome(parse_share_file_resp(t)); }},
      {"auth start", [](std::string_view t) { return outcome(read_auth_start_reply(t)); }},
      {"claim", [](std::string_view t) { return outcome(parse_claim_ready_body(t)); }},
      {"claim reply", [](std::string_view t) { return outcome(read_auth_claim_reply(t)); }},
      {"project", whole(read_norvane_project)},
      {"wrap", [](std::string_view t) { return outcome(read_tracker_projects_reply(t)); }},
      {"push", [](std::string_view t) { return outcome(read_tracker_push_reply(t)); }},
      {"any", [](std::string_view t) {
         // Validation yields no record to write back, so success is the word ok. This entry
         // applies the JSON grammar without the rules of a record: {"id":1,"id":2} passes here,
         // while the project reader refuses a repeated `id`.
         auto st = validate_json(t);
         return st ? std::string("ok") : st.error().format_chain();
       }},
  };
  return m;
}

// Puts `inner` inside `depth` arrays, so nested(2, "1") gives [[1]]. The depth must not be
// negative, since the cast would turn it into a huge count. When the result is placed in an
// account, the account's own object is the first level: nested(126) there reaches 127 and is read,
// while nested(127) reaches 128 and is refused. Its last opening bracket follows 76 bytes of
// account text and key, hence column 203.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// Holds the five members an account must have and none of the optional ones. Reading it gives the
// text of acc_written(), where the absent members appear as null and the accent as ember, so input
// and expected output differ here.
const std::string kAccMin = R"({"id":"a","plan":"free","quota_limit":60,"quota_used":0,"period":"m"})";
// Appends further members to the five required ones; `extra` is raw JSON without a leading comma
// or a closing brace. The fixed part is 69 bytes long, so an error column is 69 plus the offset
// inside `extra`: "accent":null takes 13 bytes and fails at column 82. Changing the fixed part
// shifts the columns in the rows that use this helper.
std::string acc_with(std::string_view extra) {
  return R"({"id":"a","plan":"free","quota_limit":60,"quota_used":0,"period":"m",)" + std::string(extra) + "}";
}
// Builds the exact text the writer gives for the account of kAccMin, so key order and the lack of
// spaces matter. The second raw literal ends with the opening quote of the accent, and the closing
// quote is added after the value. `accent` is inserted without escaping, while `tail` must be a
// complete key and value.
std::string acc_written(std::string_view accent = "ember", std::string_view tail = "\"avatar_b64\":null") {
  return R"({"id":"a","telegram_username":null,"telegram_user_id":null,"plan":"free","quota_limit":60,)"
         R"("quota_used":0,"period":"m","display_name":null,"bio":null,"accent":")" +
         std::string(accent) + "\"," + std::string(tail) + "}";
}
// Serves as input and as expected output, which works because its keys already stand in the
// writer's order without spaces. Rows that shuffle the keys or add unknown ones expect this same
// text back.
const std::string kProject = R"({"id":"1","name":"N","client":"C","status":"S"})";

// Records are read from an object or from an array of members in written order. In an object,
// unknown keys are skipped, even repeated ones, while a repeated known key is an error. In an
// array, the length in an error is the index of the first required member not found: ["a",null]
// has two elements, yet the account reader reports 3, because the third member may be absent and
// the fourth, `plan`, may not. The seven elements up to `period` are enough, though the message
// names 11.
TEST(RecordReaders, CasesTable) {
  struct Case {
    // Columns in `expected` count the bytes taken on the current line, so empty input fails at
    // column 0, and the three letters of Жжж count as six, which puts the end of `true` in that
    // row at 26. A scalar of the wrong type is reported at its last byte, an array or object at
    // its opening bracket: 19 for {"quota_limit":true}, but 16 for {"quota_limit":[5]}. A missing
    // member is reported at the closing brace of its object.
    std::string reader, input, expected;
  };
  // The number rows separate two failures. An integer that does not fit the member gives `invalid
  // value`, as 2147483648 does for i32. A number with a fraction or exponent, -0, or one too large
  // to be kept as an integer counts as floating point and gives `invalid type`, even when its
  // value is whole, as with 5.0. So 9223372036854775808 is an integer error for i64, while
  // -9223372036854775809 is shown as a float, rounded to -9223372036854775808.0.
  const std::vector<Case> cases = {
      // NorvaneProject
      {"project", "{}", "missing field `id` at line 1 column 2"},
      {"project", R"({"id":"1","name":"N"})", "missing field `client` at line 1 column 21"},
      {"project", R"({"status":"S","client":"C","x":{"a":[1,{"b":null}]},"name":"N","id":"1"})", kProject},
      {"project", R"({"x":1,"id":"1","x":[2],"name":"N","client":"C","status":"S","x":{}})", kProject},
      {"any", R"({"id":1,"id":2})", "ok"},
      {"project", R"({"ID":"1","name":"N","client":"C","status":"S"})", "missing field `id` at line 1 column 47"},
      {"project", R"({"\u0069d":"1","name":"N","client":"C","status":"S"})", kProject},
      {"project", R"({"id":"1","id":"2"})", "duplicate field `id` at line 1 column 14"},
      {"project", R"(["1","N","C","S"])", kProject},
      {"project", R"(["1","N","C"])", "invalid length 3, expected struct NorvaneProject with 4 elements at line 1 column 13"},
      {"project", R"(["1","N","C","S","E"])", "trailing characters at line 1 column 18"},
      {"project", R"(["1","N","C","S",])", "trailing comma at line 1 column 18"},
      {"project", "null", "invalid type: null, expected struct NorvaneProject at line 1 column 4"},
      {"project", "7", "invalid type: integer `7`, expected struct NorvaneProject at line 1 column 1"},
      {"project", R"({"id":1,"name":"N","client":"C","status":"S"})",
       "invalid type: integer `1`, expected a string at line 1 column 7"},
      {"project", "", "EOF while parsing a value at line 1 column 0"},
      {"project", " \n\t ", "EOF while parsing a value at line 2 column 2"},
      {"project", kProject + " \r\n\t ", kProject},
      {"project", kProject + "x", "trailing characters at line 1 column 48"},
      {"project", "{}x", "missing field `id` at line 1 column 2"},
      {"any", "{}x", "trailing characters at line 1 column 3"},
      {"project", "{\n\"id\":\"1\",\n\"name\":5}", "invalid type: integer `5`, expected a string at line 3 column 8"},
      {"project", "{\"id\":\"Жжж\",\"name\":true", "invalid type: boolean `true`, expected a string at line 1 column 26"},
      {"project", R"({"id":"1",})", "trailing comma at line 1 column 11"},
      {"project", R"({"id" "1"})", "expected `:` at line 1 column 7"},
      {"project", R"({"id":"1" "name":"N"})", "expected `,` or `}` at line 1 column 11"},
      {"project", R"({id:"1"})", "key must be a string at line 1 column 2"},
      {"project", R"({"id":"1")", "EOF while parsing an object at line 1 column 9"},
      {"project", R"(["1","N")", "EOF while parsing a list at line 1 column 8"},
      {"project", R"(["1" "N"])", "expected `,` or `]` at line 1 column 6"},
      {"project", R"({"id":"1)", "EOF while parsing a string at line 1 column 8"},
      {"project", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      // AccountSnapshot
      {"account", kAccMin, acc_written()},
      {"account", acc_with(R"("accent":null)"), "invalid type: null, expected a string at line 1 column 82"},
      {"account", acc_with(R"("accent":"rose")"), acc_written("rose")},
      {"account", acc_with(R"("extra":[{"k":[1,2]}])"), acc_written()},
      {"account", R"({"id":"a","plan":"p","quota_limit":60.0})",
       "invalid type: floating point `60.0`, expected i32 at line 1 column 39"},
      {"account", R"({"quota_limit":6e1})", "invalid type: floating point `60.0`, expected i32 at line 1 column 18"},
      {"account", R"({"quota_limit":5.0})", "invalid type: floating point `5.0`, expected i32 at line 1 column 18"},
      {"account", R"({"quota_limit":-0})", "invalid type: floating point `-0.0`, expected i32 at line 1 column 17"},
      {"account", R"({"quota_limit":true})", "invalid type: boolean `true`, expected i32 at line 1 column 19"},
      {"account", R"({"quota_limit":"5"})", "invalid type: string \"5\", expected i32 at line 1 column 18"},
      {"account", R"({"quota_limit":[5]})", "invalid type: sequence, expected i32 at line 1 column 16"},
      {"account", R"({"quota_limit":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 25"},
      {"account", R"({"quota_limit":-2147483649})",
       "invalid value: integer `-2147483649`, expected i32 at line 1 column 26"},
      {"account", R"({"quota_limit":1e400})", "number out of range at line 1 column 20"},
      {"account", R"({"quota_limit":)" + std::string(400, '9') + "}", "number out of range at line 1 column 415"},
      {"account", R"({"quota_limit":1e-400})", "invalid type: floating point `0.0`, expected i32 at line 1 column 21"},
      {"account", R"({"quota_limit":18446744073709551616})",
       "invalid type: floating point `18446744073709551616.0`, expected i32 at line 1 column 35"},
      {"account", R"({"quota_limit":01})", "invalid number at line 1 column 17"},
      {"account", R"({"quota_limit":1.})", "invalid number at line 1 column 18"},
      {"account", R"({"quota_limit":-})", "invalid number at line 1 column 17"},
      {"account", acc_with(R"("quota_used":-3)"), "duplicate field `quota_used` at line 1 column 81"},
      {"account", R"({"id":"a","plan":"free","quota_limit":-5,"quota_used":-3,"period":"m"})",
       R"({"id":"a","telegram_username":null,"telegram_user_id":null,"plan":"free","quota_limit":-5,)"
       R"("quota_used":-3,"period":"m","display_name":null,"bio":null,"accent":"ember","avatar_b64":null})"},
      {"account", acc_with(R"("telegram_user_id":-5000000000)"),
       R"({"id":"a","telegram_username":null,"telegram_user_id":-5000000000,"plan":"free","quota_limit":60,)"
       R"("quota_used":0,"period":"m","display_name":null,"bio":null,"accent":"ember","avatar_b64":null})"},
      {"account", acc_with(R"("telegram_user_id":9223372036854775807)"),
       R"({"id":"a","telegram_username":null,"telegram_user_id":9223372036854775807,"plan":"free","quota_limit":60,)"
       R"("quota_used":0,"period":"m","display_name":null,"bio":null,"accent":"ember","avatar_b64":null})"},
      {"account", R"({"telegram_user_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
      {"account", R"({"telegram_user_id":-9223372036854775809})",
       "invalid type: floating point `-9223372036854775808.0`, expected i64 at line 1 column 40"},
      {"account", R"({"telegram_user_id":"42"})", "invalid type: string \"42\", expected i64 at line 1 column 24"},
      {"account", R"({"bio":null,"bio":null})", "duplicate field `bio` at line 1 column 17"},
      {"account", R"({"id":"a","id":"b","plan":"p"})", "duplicate field `id` at line 1 column 14"},
      {"account", R"({"quota_limit":1,"quota_used":2})", "missing field `id` at line 1 column 32"},
      {"account", R"({"id":"a","quota_limit":1,"quota_used":2})", "missing field `plan` at line 1 column 41"},
      {"account", R"(["a",null,null,"free",60,0,"m"])", acc_written()},
      {"account", R"(["a","tg",7,"free",60,0,"m","D","B","rose","AA"])",
       R"({"id":"a","telegram_username":"tg","telegram_user_id":7,"plan":"free","quota_limit":60,)"
       R"("quota_used":0,"period":"m","display_name":"D","bio":"B","accent":"rose","avatar_b64":"AA"})"},
      {"account", R"(["a",null])", "invalid length 3, expected struct AccountSnapshot with 11 elements at line 1 column 10"},
      {"account", R"(["a",null,null,"free",60,0])",
       "invalid length 6, expected struct AccountSnapshot with 11 elements at line 1 column 27"},
      {"account", R"(["a",null,null,"free",60,0,"m",null,null,"ember",null,1])",
       "trailing characters at line 1 column 55"},
      {"account reply", "{\n  \"id\": \"Пётр\",\n  \"plan\": 5\n}",
       "invalid type: integer `5`, expected a string at line 3 column 11"},
      {"account", R"({"id":"a\u0000\u00a0\u00ad\u200b\u2028é😀","plan":1})",
       "invalid type: integer `1`, expected a string at line 1 column 54"},
      {"account", "{\"id\":\"a\",\"plan\":\"\\u0000\\u00a0\\u00ad\\u200b\\u2028\\t\\\"é😀\",\"quota_limit\":\"x\\\\\"}",
       "invalid type: string \"x\\\\\", expected i32 at line 1 column 79"},
      {"account", "{\"quota_limit\":\"\\u0000\\u00a0\\u00ad\\u200b\\u2028\\t\\r\\n\\\"é😀\\u0007\"}",
       "invalid type: string \"\\0\\u{a0}\\u{ad}\\u{200b}\\u{2028}\\t\\r\\n\\\"é😀\\u{7}\", expected i32 at line 1 column 67"},
      {"account", "{\"id\":\"\xff\"}", "invalid UTF-8 in string at line 1 column 8"},
      {"account", "{\"id\":\"a\x01\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"account", R"({"id":"\x"})", "invalid escape at line 1 column 9"},
      {"account", R"({"id":"\u12G4"})", "invalid escape at line 1 column 12"},
      {"account", R"({"id":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 14"},
      {"account", R"({"id":"\udc00"})", "lone trailing surrogate in hex escape at line 1 column 13"},
      {"account", R"({"id":"\ud83d\ude00","plan":1})", "invalid type: integer `1`, expected a string at line 1 column 29"},
      {"account", "[" + nested(126, "1") + "]", "invalid type: sequence, expected a string at line 1 column 2"},
      // Depth: 127 levels read, the 128th refused, in a record and inside a skipped member.
      {"any", nested(127), "ok"},
      {"any", nested(128), "recursion limit exceeded at line 1 column 128"},
      {"account", acc_with("\"skip\":" + nested(126)), acc_written()},
      {"account", acc_with("\"skip\":" + nested(127)),
       "recursion limit exceeded at line 1 column 203"},
      {"any", std::string(100000, '['), "recursion limit exceeded at line 1 column 128"},
      // TgContact and the stored list
      {"contacts", "[]", "[]"},
      {"contacts", R"([{"id":"1","name":"A","chat_id":"-100"},["2","B","@b"]])",
       R"([{"id":"1","name":"A","chat_id":"-100"},{"id":"2","name":"B","chat_id":"@b"}])"},
      {"contacts", R"({"id":"1","name":"A","chat_id":"1"})", "invalid type: map, expected a sequence at line 1 column 1"},
      {"contacts", R"([{"id":"1","name":"A","chat_id":123456}])",
       "invalid type: integer `123456`, expected a string at line 1 column 38"},
      {"contacts", R"(["x"])", "invalid type: string \"x\", expected struct TgContact at line 1 column 4"},
      {"contacts", "[] x", "trailing characters at line 1 column 4"},
      {"contact", R"(["1","A"])", "invalid length 2, expected struct TgContact with 3 elements at line 1 column 9"},
      // Resp
      {"resp", R"({"sent":2})", R"({"sent":2,"failed":[]})"},
      {"resp", R"({"failed":[]})", "missing field `sent` at line 1 column 13"},
      {"resp", R"({"sent":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {"resp", R"({"sent":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 18"},
      {"resp", R"({"sent":1,"failed":null})", "invalid type: null, expected a sequence at line 1 column 23"},
      {"resp", R"({"sent":1,"failed":["a",2]})", "invalid type: integer `2`, expected a string at line 1 column 25"},
      {"share file resp", "[3]", R"({"sent":3,"failed":[]})"},
      {"share file resp", "[3,[\"x\"]]", R"({"sent":3,"failed":["x"]})"},
      {"resp", "[]", "invalid length 0, expected struct Resp with 2 elements at line 1 column 2"},
      // AuthStart
      {"auth start", R"(["n","https://x"])", R"({"nonce":"n","url":"https://x"})"},
      {"auth start", R"(["n"])", "invalid length 1, expected struct AuthStart with 2 elements at line 1 column 5"},
      {"auth start", R"(["n","u","v"])", "trailing characters at line 1 column 10"},
      {"auth start", R"({"url":"u","nonce":"n","ok":true})", R"({"nonce":"n","url":"u"})"},
      // ClaimReadyBody
      {"claim", "{}", "missing field `jwt` at line 1 column 2"},
      {"claim", R"({"jwt":"t","account":null})", "invalid type: null, expected struct AccountSnapshot at line 1 column 25"},
      {"claim", R"({"jwt":"t","account":{"id":"a","plan":"p","quota_limit":1,"quota_used":0}})",
       "missing field `period` at line 1 column 73"},
      {"claim reply", R"({"account":)" + kAccMin + R"(,"jwt":"t"})", R"({"jwt":"t","account":)" + acc_written() + "}"},
      {"claim", R"(["t",["a",null,null,"free",60,0,"m"]])", R"({"jwt":"t","account":)" + acc_written() + "}"},
      // The tracker
      {"wrap", R"({"projects":[)" + kProject + "," + R"(["2","M","","S"]]})",
       R"({"projects":[)" + kProject + R"(,{"id":"2","name":"M","client":"","status":"S"}]})"},
      {"wrap", R"({"projects":[]})", R"({"projects":[]})"},
      {"wrap", "[" + kProject + "]", "invalid type: map, expected a sequence at line 1 column 2"},
      {"wrap", R"({"projects":null})", "invalid type: null, expected a sequence at line 1 column 16"},
      {"wrap", R"({"projects":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {"wrap", R"({"projects":[{"id":7,"name":"N","client":"C","status":"S"}]})",
       "invalid type: integer `7`, expected a string at line 1 column 20"},
      {"wrap", R"({"total":1})", "missing field `projects` at line 1 column 11"},
      {"push", R"({"ok":true,"projectId":"p","projectName":"P","tasksCreated":2,"taskIds":["a","b"],"x":1})",
       R"({"ok":true,"projectId":"p","projectName":"P","tasksCreated":2,"taskIds":["a","b"]})"},
      {"push", R"({"ok":false,"projectId":"p","projectName":"P","tasksCreated":-1,"taskIds":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 63"},
      {"push", R"({"ok":false,"projectId":"p","projectName":"P","tasksCreated":0})",
       "missing field `taskIds` at line 1 column 63"},
      {"push", R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
  };
  for (const auto& c : cases) {
    auto it = readers().find(c.reader);
    // A reader name that is not in the map ends the whole test here, since the next line would
    // dereference the end iterator. The rows after it do not run.
    ASSERT_NE(it, readers().end()) << c.reader;
    // A mismatch is recorded and the loop goes on, so one run shows the failing rows together. The
    // input is cut to 200 bytes in the message because one row holds 100000 brackets.
    EXPECT_EQ(it->second(c.input), c.expected) << c.reader << " <- " << c.input.substr(0, 200);
  }
}

// Writes records with awkward values and expects equal ones back, so the writer's escaping and the
// reader's unescaping must agree. `bio` is left unassigned, which takes an absent text through the
// same trip.
TEST(RecordReaders, StoredTextsReadBackEqual) {
  AccountSnapshot a;
  a.id = "u-1";
  a.telegram_username = "петя";
  // Needs more than 32 bits, so narrowing this member on either side would break the comparison.
  a.telegram_user_id = -5000000000;
  a.plan = "pro \"x\"";
  // The smallest 32-bit value, written as a subtraction because 2147483648 by itself does not fit
  // an int literal. With the maximum on the next line it covers both ends of the range.
  a.quota_limit = -2147483647 - 1;
  a.quota_used = 2147483647;
  a.period = "2025-03";
  // The last character is a control byte that the reader refuses when it stands raw in a string,
  // so the trip works only if the writer escapes it. A hex escape takes in every hex digit that
  // follows, so a digit or a letter from a to f added after it would change the byte.
  a.display_name = "Пётр\n\t\x01";
  a.accent = "rose";
  a.avatar_b64 = "data:image/png;base64,AAAA";
  auto back = parse_account_snapshot(to_json(a));
  // The message is evaluated only on failure, so error() is not called on a successful result.
  // Stopping here also protects the dereference below.
  ASSERT_TRUE(back) << back.error().format_chain();
  EXPECT_EQ(*back, a);

  // The second name is a backslash, the letter b and a slash. It must come back as those three
  // characters, not as the backspace that \b means inside JSON.
  std::vector<TgContact> contacts = {{"1", "Я", "-100123"}, {"2", "\\b/", "@name"}};
  auto list = parse_tg_contacts(to_json(contacts));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, contacts);
}

// Drives the element functions by hand, the way a record reader walks an array. The caller steps
// over the opening bracket itself and passes true for the first element and false afterwards,
// including for the call that meets the closing bracket. The calls share the position of `r`, so
// their order is part of the test.
TEST(RecordReaders, TextElementsAndKeyIndex) {
  JsonReader r(R"(["a", null, "b"])");
  EXPECT_EQ(r.peek(), '[');
  r.advance();
  auto e1 = next_text_element(r, true);
  ASSERT_TRUE(e1);
  EXPECT_FALSE(e1->ended);
  EXPECT_EQ(e1->value, "a");
  // The optional variant accepts null as an element without a value. The next call then returns
  // "b", which shows that the null was consumed.
  auto e2 = next_optional_text_element(r, false);
  ASSERT_TRUE(e2);
  EXPECT_EQ(e2->value, std::nullopt);
  auto e3 = next_text_element(r, false);
  ASSERT_TRUE(e3);
  EXPECT_EQ(e3->value, "b");
  // The end of the array is a successful result with `ended` set, not an error, so a caller has to
  // check that flag before using the value.
  auto end = next_text_element(r, false);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->ended);

  // The same null is an error for the variant that requires text. Column 5 is the last byte of
  // null: one for the bracket and four for the word.
  JsonReader bad(R"([null])");
  bad.advance();
  auto e = next_text_element(bad, true);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().format_chain(), "invalid type: null, expected a string at line 1 column 5");

  // The index is the member's place in the written order, counted from zero, which is also its
  // place in the array form: `period` is the seventh member and gives 6. An unknown key gives -1,
  // and letter case counts, so "ID" is unknown.
  EXPECT_EQ(account_snapshot_key_index("id"), 0);
  EXPECT_EQ(account_snapshot_key_index("period"), 6);
  EXPECT_EQ(account_snapshot_key_index("avatar_b64"), 10);
  EXPECT_EQ(account_snapshot_key_index("ID"), -1);
  EXPECT_EQ(account_snapshot_key_index(""), -1);
  // acc_written and several expected texts in the table spell this value out, so a new default has
  // to be changed there as well.
  EXPECT_EQ(default_accent(), "ember");
}

}  // namespace
}  // namespace brindle::app
