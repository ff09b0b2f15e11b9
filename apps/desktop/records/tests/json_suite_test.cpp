// The JSON parsing test suite, read at run time from its npm package, through the generic path.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "brindle/app/json_reader.hpp"
#include "brindle/encoding.hpp"

namespace brindle::app {
namespace {

// `name` is the suite's file name, whose first letter carries the verdict: y for accept, n for
// refuse, i for left open.
struct SuiteCase {
  std::string name, input;
};

// The package carries its inputs as JavaScript strings, so raw bytes that are not UTF-8 arrived
// as U+FFFD; these are the original bytes.
const std::map<std::string, std::string>& raw_inputs() {
  using namespace std::string_literals;
  // The `s` suffix marks inputs with NUL bytes inside. As plain literals they would end at the
  // first NUL: the UTF-16BE entry, which starts with one, would become an empty string.
  static const std::map<std::string, std::string> m = {
      {"i_string_UTF-16LE_with_BOM.json", "\xFF\xFE[\0\"\0\xE9\0\"\0]\0"s},
      {"i_string_UTF-8_invalid_sequence.json", "[\"\xE6\x97\xA5\xD1\x88\xFA\"]"},
      {"i_string_UTF8_surrogate_U+D800.json", "[\"\xED\xA0\x80\"]"},
      {"i_string_invalid_utf-8.json", "[\"\xFF\"]"},
      {"i_string_iso_latin_1.json", "[\"\xE9\"]"},
      {"i_string_lone_utf8_continuation_byte.json", "[\"\x81\"]"},
      {"i_string_not_in_unicode_range.json", "[\"\xF4\xBF\xBF\xBF\"]"},
      {"i_string_overlong_sequence_2_bytes.json", "[\"\xC0\xAF\"]"},
      {"i_string_overlong_sequence_6_bytes.json", "[\"\xFC\x83\xBF\xBF\xBF\xBF\"]"},
      {"i_string_overlong_sequence_6_bytes_null.json", "[\"\xFC\x80\x80\x80\x80\x80\"]"},
      {"i_string_truncated-utf-8.json", "[\"\xE0\xFF\"]"},
      {"i_string_utf16BE_no_BOM.json", "\0[\0\"\0\xE9\0\"\0]"s},
      {"i_string_utf16LE_no_BOM.json", "[\0\"\0\xE9\0\"\0]\0"s},
      {"n_array_a_invalid_utf8.json", "[a\xE5]"},
      {"n_array_invalid_utf8.json", "[\xFF]"},
      {"n_number_invalid-utf-8-in-bigger-int.json", "[123\xE5]"},
      {"n_number_invalid-utf-8-in-exponent.json", "[1e1\xE5]"},
      {"n_number_invalid-utf-8-in-int.json", "[0\xE5]\n"},
      {"n_number_real_with_invalid_utf8_after_e.json", "[1e\xE5]"},
      {"n_object_lone_continuation_byte_in_key_and_trailing_comma.json", "{\"\xB9\":\"0\",}"},
      {"n_string_invalid-utf-8-in-escape.json", "[\"\\u\xE5\"]"},
      {"n_string_invalid_utf8_after_escape.json", "[\"\\\xE5\"]"},
      {"n_structure_incomplete_UTF8_BOM.json", "\xEF\xBB{}"},
      {"n_structure_lone-invalid-utf-8.json", "\xE5"},
      {"n_structure_single_eacute.json", "\xE9"},
  };
  return m;
}

// Our choices for the cases the suite leaves open: these are accepted (numbers beyond the 64-bit
// integers read as floating point, an underflow as 0.0), every other one is refused (numbers
// beyond the double range, lone surrogates, bytes that are not UTF-8, other encodings, a
// byte-order mark, 500 levels of nesting).
const std::set<std::string> kAcceptedOpenCases = {
    "i_number_double_huge_neg_exp.json", "i_number_real_underflow.json",
    "i_number_too_big_neg_int.json",     "i_number_too_big_pos_int.json",
    "i_number_very_big_negative_int.json",
};

std::vector<SuiteCase> load_suite() {
  std::ifstream file(BRINDLE_JSON_SUITE_PATH, std::ios::binary);
  if (!file) {
    // The empty list returned here then fails the size check in the main test, so a missing
    // package cannot pass as a run without cases.
    ADD_FAILURE() << "missing " << BRINDLE_JSON_SUITE_PATH << ": run scripts/install-deps (npm ci)";
    return {};
  }
  std::stringstream ss;
  ss << file.rdbuf();
  std::string text = ss.str();
  // The package is a JavaScript module, so the JSON array is cut out of it: from the first bracket
  // after `export default` to the last bracket in the text. Searching from the back matters
  // because the inputs themselves contain brackets.
  auto start = text.find('[', text.find("export default"));
  auto end = text.rfind(']');
  auto list = nlohmann::json::parse(text.substr(start, end - start + 1));
  std::vector<SuiteCase> cases;
  for (const auto& c : list) {
    SuiteCase sc{c.at("name").get<std::string>(), c.at("input").get<std::string>()};
    auto raw = raw_inputs().find(sc.name);
    if (raw != raw_inputs().end()) {
      // The restored bytes are exactly what the package's text was made from.
      EXPECT_EQ(utf8_lossy(raw->second), sc.input) << sc.name;
      // Replaces the text only after the check above has tied these bytes to it, so an entry under
      // the wrong name shows up as a failure.
      sc.input = raw->second;
    }
    cases.push_back(std::move(sc));
  }
  return cases;
}

TEST(JsonSuite, GenericPathAnswersEveryCase) {
  auto cases = load_suite();
  // Pins the size of the suite, so that a package with cases added or lost is noticed.
  ASSERT_EQ(cases.size(), 318u);
  std::size_t restored = 0;
  // The whole message must match, so the position has to come last, with some text ahead of it.
  const std::regex positioned(".+ at line [0-9]+ column [0-9]+");
  for (const auto& c : cases) {
    restored += raw_inputs().count(c.name);
    auto st = validate_json(c.input);
    // An open case is accepted only if it is listed, so a new one in the package counts as refused
    // until it is added to the set.
    bool accept = c.name[0] == 'y' || (c.name[0] == 'i' && kAcceptedOpenCases.count(c.name) != 0);
    if (accept) {
      // The streamed part is evaluated only when the check fails, so `error()` is not called on a
      // success.
      EXPECT_TRUE(st) << c.name << ": " << st.error().format_chain();
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(std::regex_match(st.error().format_chain(), positioned))
          << c.name << ": " << st.error().format_chain();
    }
  }
  // Each restored name must occur in the suite; one that no longer matches a case would leave the
  // sum short.
  EXPECT_EQ(restored, raw_inputs().size());
}

TEST(JsonSuite, SelectedErrorTexts) {
  std::map<std::string, std::string> got;
  for (const auto& c : load_suite()) {
    auto st = validate_json(c.input);
    // Accepted inputs leave no entry, so the map holds refusals alone.
    if (!st) got[c.name] = st.error().format_chain();
  }
  // Columns count bytes from 1. The Latin-1 input is `["` followed by byte E9, which is the third
  // byte, hence column 3. Empty input reports column 0, as nothing was read. Both nesting cases
  // stop at column 128, long before their input ends.
  const std::map<std::string, std::string> expected = {
      {"n_structure_100000_opening_arrays.json", "recursion limit exceeded at line 1 column 128"},
      {"i_structure_500_nested_arrays.json", "recursion limit exceeded at line 1 column 128"},
      {"n_structure_UTF8_BOM_no_data.json", "expected value at line 1 column 1"},
      {"i_structure_UTF-8_BOM_empty_object.json", "expected value at line 1 column 1"},
      {"n_array_extra_comma.json", "trailing comma at line 1 column 5"},
      {"n_object_trailing_comma.json", "trailing comma at line 1 column 9"},
      {"n_multidigit_number_then_00.json", "trailing characters at line 1 column 4"},
      {"n_string_unescaped_tab.json", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"n_number_neg_int_starting_with_zero.json", "invalid number at line 1 column 4"},
      {"i_number_huge_exp.json", "number out of range at line 1 column 136"},
      {"i_string_lone_second_surrogate.json", "lone trailing surrogate in hex escape at line 1 column 8"},
      {"i_string_iso_latin_1.json", "invalid UTF-8 in string at line 1 column 3"},
      {"n_structure_no_data.json", "EOF while parsing a value at line 1 column 0"},
      {"n_object_missing_colon.json", "expected `:` at line 1 column 6"},
      {"n_structure_unclosed_array.json", "EOF while parsing a list at line 1 column 2"},
  };
  // Indexing creates an empty text for a name without a refusal, so a case that was accepted or
  // has vanished fails the comparison.
  for (const auto& [name, text] : expected) EXPECT_EQ(got[name], text) << name;
}

}  // namespace
}  // namespace brindle::app
