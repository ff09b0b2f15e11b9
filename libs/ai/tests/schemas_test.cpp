/*
 * Checks the JSON schema builders and the classification and report schemas. Exact dumps are
 * compared for the small builders, the classification schema and the standup report, while a table
 * covers each schema by length and required keys. The lesson test then looks inside the nested
 * records, where enumeration order matters. report_schema returns a Result, so each test asserts
 * success or failure before it reads the schema or the error.
 */
#include "brindle/ai/schemas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brindle/ai/templates.hpp"

namespace brindle::ai {
namespace {

using nlohmann::json;

// Both at() and get() throw on an absent or wrongly typed list, so a schema without "required"
// fails the test instead of comparing as empty.
std::vector<std::string> required_of(const json& schema) {
  return schema.at("required").get<std::vector<std::string>>();
}

TEST(Schemas, BuildersGiveTheirFixedValues) {
  EXPECT_EQ(string_schema().dump(), R"({"type":"string"})");
  EXPECT_EQ(string_array_schema().dump(), R"({"items":{"type":"string"},"type":"array"})");
  // Keys are added out of order on purpose: nlohmann's default object sorts them, so both
  // "properties" and the derived "required" list must come out as Beta, alpha, zeta.
  json props = json::object();
  props["zeta"] = string_schema();
  props["alpha"] = string_array_schema();
  props["Beta"] = string_schema();  // upper case sorts before lower case in byte order
  EXPECT_EQ(strict_object_schema(props).dump(),
            R"({"additionalProperties":false,"properties":{"Beta":{"type":"string"},)"
            R"("alpha":{"items":{"type":"string"},"type":"array"},"zeta":{"type":"string"}},)"
            R"("required":["Beta","alpha","zeta"],"type":"object"})");
  // With no properties, "required" must still be written, as an empty array and not as null.
  EXPECT_EQ(strict_object_schema(json::object()).dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
}

TEST(Schemas, ClassificationSchemaIsExactBytes) {
  const std::string expected =
      R"({"additionalProperties":false,"properties":{"call_type":{"enum":["sale","standup",)"
      R"("interview","consult","english_lesson","not_a_call"],"type":"string"},"language":)"
      R"({"type":"string"},"summary":{"type":"string"}},"required":["call_type","language",)"
      R"("summary"],"type":"object"})";
  EXPECT_EQ(classification_schema().dump(), expected);
  // The same 272 stands in the table of the next test, so the literal and the table have to change
  // together.
  EXPECT_EQ(expected.size(), 272u);
}

// Every schema's serialized length and its top-level "required" list, in one table.
TEST(Schemas, SchemaLengthsAndRequiredKeys) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::vector<std::string> required;
  };
  const Case cases[] = {
      {"classification", 272, {"call_type", "language", "summary"}},
      {"sale", 810,
       {"agreements", "commitments", "deal_probability", "deal_stage", "needs", "next_step",
        "objections", "prices", "summary"}},
      {"standup", 613, {"commitments", "decisions", "open_questions", "summary", "tasks"}},
      {"interview", 736,
       {"commitments", "key_answers", "recommendation", "red_flags", "strengths", "summary",
        "weaknesses"}},
      {"consult", 614, {"commitments", "request", "requirements", "risks", "scope", "summary"}},
      {"english_lesson", 1458,
       {"commitments", "drills", "level_note", "mistakes", "summary", "teacher_phrases",
        "vocabulary"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The classification schema comes straight from its own builder and is not a report type.
    // Wrapping it in a Result gives both branches one type, so the checks below serve every row.
    const bool is_report = std::string(c.name) != "classification";
    auto schema = is_report ? report_schema(c.name) : Result<json>(classification_schema());
    ASSERT_TRUE(schema.has_value());
    // The length notices a change anywhere in the schema, such as an added field or a renamed enum
    // value, though not a swap that keeps the byte count. The required list then helps to show
    // which key moved.
    EXPECT_EQ(schema->dump().size(), c.bytes);
    EXPECT_EQ(required_of(*schema), c.required);
    EXPECT_EQ(schema->at("additionalProperties"), false);
    // The classification schema has no commitments, so the pointer lookup below would throw for
    // it.
    if (!is_report) continue;
    // "due" may be null yet is required like every other key.
    const json& record = schema->at("/properties/commitments/items"_json_pointer);
    // Each report type must carry the identical commitment record, with all four keys required and
    // extra keys forbidden.
    EXPECT_EQ(record.dump(),
              R"({"additionalProperties":false,"properties":{"direction":{"enum":["mine",)"
              R"("theirs"],"type":"string"},"due":{"type":["string","null"]},"kind":{"type":)"
              R"("string"},"what":{"type":"string"}},"required":["direction","due","kind",)"
              R"("what"],"type":"object"})");
  }
}

TEST(Schemas, StandupReportIsExactBytes) {
  auto schema = report_schema("standup");
  ASSERT_TRUE(schema.has_value());
  // Comparing the text rather than the parsed value also pins key order and the absence of
  // whitespace, which a json comparison would ignore.
  EXPECT_EQ(
      schema->dump(),
      R"({"additionalProperties":false,"properties":{"commitments":{"items":{"additionalProperties":false,)"
      R"("properties":{"direction":{"enum":["mine","theirs"],"type":"string"},"due":{"type":["string","null"]},)"
      R"("kind":{"type":"string"},"what":{"type":"string"}},"required":["direction","due","kind","what"],)"
      R"("type":"object"},"type":"array"},"decisions":{"items":{"type":"string"},"type":"array"},)"
      R"("open_questions":{"items":{"type":"string"},"type":"array"},"summary":{"type":"string"},)"
      R"("tasks":{"items":{"type":"string"},"type":"array"}},"required":["commitments","decisions",)"
      R"("open_questions","summary","tasks"],"type":"object"})");
}

TEST(Schemas, LessonRecordsKeepEnumerationOrder) {
  auto schema = report_schema("english_lesson");
  ASSERT_TRUE(schema.has_value());
  const json& mistake = schema->at("/properties/mistakes/items"_json_pointer);
  // Arrays are not sorted the way object keys are, so the enum must match in the order written
  // here: "tenses" comes before "prepositions".
  EXPECT_EQ(mistake.at("/properties/category/enum"_json_pointer),
            json({"articles", "tenses", "prepositions", "word_order", "vocabulary",
                  "pronunciation", "other"}));
  EXPECT_EQ(mistake.at("/properties/severity/enum"_json_pointer),
            json({"blocking", "noticeable", "minor"}));
  // The required list, by contrast, follows the sorted property keys, so "category" leads and
  // "why" ends it.
  EXPECT_EQ(required_of(mistake),
            (std::vector<std::string>{"category", "correct", "said", "severity", "why"}));
  EXPECT_EQ(required_of(schema->at("/properties/vocabulary/items"_json_pointer)),
            (std::vector<std::string>{"example", "term", "translation"}));
  EXPECT_EQ(required_of(schema->at("/properties/teacher_phrases/items"_json_pointer)),
            (std::vector<std::string>{"phrase", "translation", "when_to_use"}));
  EXPECT_EQ(schema->at("/properties/drills"_json_pointer), string_array_schema());
}

TEST(Schemas, UnknownReportTypesAreRefused) {
  // Matching is exact: a capital letter or a trailing space is enough to be refused. "not_a_call"
  // is a valid classification answer, yet it has no report schema.
  for (const char* type : {"Sale", "not_a_call", "", "sale "}) {
    auto schema = report_schema(type);
    ASSERT_FALSE(schema.has_value()) << type;
    EXPECT_EQ(schema.error().format_chain(),
              std::string("report_schema: unknown call_type ") + type +
                  " (expected sale|standup|interview|consult|english_lesson)");
  }
}

}  // namespace
}  // namespace brindle::ai
