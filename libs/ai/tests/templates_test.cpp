/*
 * Checks the prompt texts as data and the way a report prompt is put together from them. The type
 * vocabulary comes first, then the content of each text, then report_prompt, which joins the base
 * and one addition or refuses an unknown type. The later tests lean on the earlier ones: the
 * newline count of a joined prompt holds only because the single texts contain no newline.
 */
#include "brindle/ai/templates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <string>

#include "brindle/ai/classification_prompt.hpp"

namespace brindle::ai {
namespace {

constexpr std::string_view kOutputRule =
    "Отвечай строго в формате JSON по заданной схеме, без пояснений вне JSON.";

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

TEST(Templates, CallTypeVocabulary) {
  for (std::string_view t : kReportTypes) EXPECT_TRUE(is_report_type(t)) << t;
  // Near misses show that the match is exact: letter case, a leading space and a hyphen in place
  // of the underscore each make the type unknown.
  for (std::string_view t : {"not_a_call", "Sale", "SALE", " sale", "english-lesson", ""})
    EXPECT_FALSE(is_report_type(t)) << t;
  EXPECT_EQ(kCallTypes.back(), kNotACallType);
}

// The wording is ours; its size stays near the lengths the prompts were planned at, and every
// key, label and fixed phrase the model relies on is there.
TEST(Templates, PromptTextsHoldTheirContent) {
  struct Case {
    const char* name;
    std::string_view text;
    // Bytes, not letters: a Cyrillic letter takes two in UTF-8.
    std::size_t planned_bytes;
    std::vector<std::string_view> parts;
  };
  const Case cases[] = {
      {"classification", kClassificationPrompt, 1229,
       {"«me»", "«them-N»", "sale — ", "standup — планёрка/статус-встреча", "interview — ",
        "consult — ", "english_lesson — ", "not_a_call — ", "музыка, радио, тишина", "2-3",
        "language", "summary"}},
      {"base", report_base_prompt(), 1130,
       {"«me»", "«them-N»", "summary — ", "2-4", "commitments — ", "direction — ", "mine",
        "theirs", "what — ", "due — ", "null", "kind — ", "promise/task/deadline"}},
      {"sale", report_type_addition("sale"), 487,
       {"deal_stage — ", "needs — ", "objections — ", "prices — ", "agreements — ",
        "next_step — ", "deal_probability — "}},
      {"standup", report_type_addition("standup"), 316,
       {"decisions — ", "tasks — ", "open_questions — "}},
      {"interview", report_type_addition("interview"), 406,
       {"strengths — ", "weaknesses — ", "red_flags — ", "key_answers — ", "recommendation — "}},
      {"consult", report_type_addition("consult"), 237,
       {"request — ", "scope — ", "requirements — ", "risks — "}},
      {"english_lesson", report_type_addition("english_lesson"), 1531,
       {"«me» — ученик", "«them-N» — преподаватель", "ТОЛЬКО", "НЕ ", "level_note — ",
        "mistakes — ", "said — ", "correct — ", "why — ", "category", "severity",
        "vocabulary — ", "teacher_phrases — ", "drills — "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blank line that report_prompt inserts is then the only line break in a joined prompt.
    EXPECT_FALSE(contains(c.text, "\n"));
    // Sizes are cast to signed before subtracting, since an unsigned difference would wrap for a
    // text shorter than planned. The limit is strict and rounded down: for 1229 it is 122, so 1108
    // to 1350 bytes pass.
    EXPECT_LT(std::abs(static_cast<long>(c.text.size()) - static_cast<long>(c.planned_bytes)),
              static_cast<long>(c.planned_bytes) / 10)
        << c.text.size();
    for (std::string_view part : c.parts) EXPECT_TRUE(contains(c.text, part)) << part;
  }
  for (std::string_view closing : {kClassificationPrompt, report_base_prompt()}) {
    // Without this stop a shorter text would make the subtraction below wrap, and substr would
    // throw.
    ASSERT_GE(closing.size(), kOutputRule.size());
    EXPECT_EQ(closing.substr(closing.size() - kOutputRule.size()), kOutputRule);
  }
  for (std::string_view t : kReportTypes) {
    std::string_view add = report_type_addition(t);
    EXPECT_TRUE(add.starts_with("Это ")) << t;
    EXPECT_TRUE(contains(add, "Дополнительно заполни:")) << t;
    EXPECT_TRUE(add.ends_with(".")) << t;
  }
}

TEST(Templates, ReportPromptIsBaseThenAddition) {
  for (std::string_view t : kReportTypes) {
    auto prompt = report_prompt(t);
    ASSERT_TRUE(prompt.has_value()) << t;
    EXPECT_EQ(*prompt, std::string(report_base_prompt()) + "\n\n" +
                           std::string(report_type_addition(t)));
    EXPECT_EQ(prompt->size(), report_base_prompt().size() + 2 + report_type_addition(t).size());
  }
  auto consult = report_prompt("consult");
  ASSERT_TRUE(consult.has_value());
  // Both newlines come from the separator between base and addition.
  EXPECT_EQ(std::count(consult->begin(), consult->end(), '\n'), 2);
}

TEST(Templates, UnknownReportPromptIsRefused) {
  // The last entry is a valid name plus a newline, so input is not trimmed before the lookup, and
  // the message repeats it unchanged.
  for (const char* type : {"not_a_call", "Sale", "english_lesson\n"}) {
    auto prompt = report_prompt(type);
    ASSERT_FALSE(prompt.has_value()) << type;
    EXPECT_EQ(prompt.error().format_chain(),
              std::string("report_prompt: unknown call_type ") + type +
                  " (expected sale|standup|interview|consult|english_lesson)");
  }
}

}  // namespace
}  // namespace brindle::ai
