/*
 * Checks how commitments and mistakes are read out of a parsed report. Usable list items come back
 * in their original order, unusable ones are dropped without an error, and a report of the wrong
 * shape gives empty lists. The two item tests compare whole vectors, so a lost, extra or reordered
 * item fails.
 */
#include "brindle/ai/report_extract.hpp"

#include <gtest/gtest.h>

namespace brindle::ai {
namespace {

using nlohmann::json;

TEST(ReportExtract, CommitmentsKeepUsableItemsInOrder) {
  const json report = json::parse(R"({"commitments":[
    {"direction":"mine","what":"send the offer","kind":"promise","due":null},
    {"direction":"theirs","what":"","kind":"","due":""},
    {"direction":"mine","what":"no kind"},
    {"direction":"mine","what":"numeric kind","kind":7,"due":"friday"},
    "not an object",
    null,
    ["mine","x","y"],
    {"direction":"maybe","what":"  padded  ","kind":"task","due":5,"extra":1},
    {"direction":"theirs","what":"call back","kind":"deadline"}
  ]})");
  // Four of the nine items survive. A missing or numeric kind drops an item, while a due of 5 only
  // becomes nullopt. The direction "maybe" and the padded text pass through unchanged.
  const std::vector<NewCommitment> expected = {
      {"promise", "mine", "send the offer", std::nullopt, std::nullopt},
      {"", "theirs", "", std::nullopt, std::string()},  // an empty due stays empty text
      {"task", "maybe", "  padded  ", std::nullopt, std::nullopt},
      {"deadline", "theirs", "call back", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(extract_commitments(report), expected);
}

TEST(ReportExtract, MistakesNeedAllFiveStrings) {
  const json report = json::parse(R"({"mistakes":[
    {"category":"tenses","severity":"catastrophic","said":"I go yesterday","correct":"I went yesterday","why":"past"},
    {"category":"articles","severity":"minor","said":"a","correct":"the"},
    {"category":"other","severity":"minor","said":"x","correct":"y","why":null},
    42,
    {"category":"other","severity":"minor","said":"","correct":"","why":""}
  ]})");
  // Values are not held to the schema's enumerations, so "catastrophic" is kept. Empty strings
  // count as strings; a null or absent why drops the item.
  const std::vector<NewLessonMistake> expected = {
      {"tenses", "catastrophic", "I go yesterday", "I went yesterday", "past"},
      {"other", "minor", "", "", ""},
  };
  EXPECT_EQ(extract_mistakes(report), expected);
}

TEST(ReportExtract, ListsThatAreNotArraysGiveNothing) {
  for (const char* text : {R"({"commitments":{"direction":"mine","what":"x","kind":"y"}})",
                           R"({"summary":"no lists"})", R"({"commitments":null,"mistakes":"x"})",
                           R"([{"direction":"mine","what":"x","kind":"y"}])", R"("text")",
                           R"(null)"}) {
    const json report = json::parse(text);
    EXPECT_TRUE(extract_commitments(report).empty()) << text;
    EXPECT_TRUE(extract_mistakes(report).empty()) << text;
  }
}

}  // namespace
}  // namespace brindle::ai
