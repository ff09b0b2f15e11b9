/*
 * Builds the JSON schemas that describe a call's classification and its report. report_schema
 * starts from the fields shared by the reports, lets one add_ function put in those of the call
 * type, and closes the object with strict_object_schema; nested records go through the same
 * function by way of record_list_schema. The keys of commitments and mistakes are the ones
 * parse_commitment and parse_mistake look up, so both sides must change together.
 */
#include "brindle/ai/schemas.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "brindle/ai/templates.hpp"

namespace brindle::ai {
namespace {

using nlohmann::json;

// Enumerations keep their listed order (only "required" is sorted).
json enum_schema(std::initializer_list<std::string_view> words) {
  json list = json::array();
  for (std::string_view w : words) list.push_back(w);
  return json{{"type", "string"}, {"enum", std::move(list)}};
}

// "due" uses this and is still listed as required, so an absent value is written as null and the
// key stays.
json nullable_string_schema() { return json{{"type", json::array({"string", "null"})}}; }

json record_list_schema(json properties) {
  return json{{"type", "array"}, {"items", strict_object_schema(std::move(properties))}};
}

json commitment_list_schema() {
  json p = json::object();
  p["direction"] = enum_schema({"mine", "theirs"});
  p["what"] = string_schema();
  p["due"] = nullable_string_schema();
  p["kind"] = string_schema();
  return record_list_schema(std::move(p));
}

// Writes into the caller's object; a key that is already there is replaced.
void add_string_lists(json& p, std::initializer_list<const char*> keys) {
  for (const char* k : keys) p[k] = string_array_schema();
}

void add_sale(json& p) {
  p["deal_stage"] = string_schema();
  add_string_lists(p, {"needs", "objections", "prices", "agreements"});
  p["next_step"] = string_schema();
  // A text with its justification, not a number.
  p["deal_probability"] = string_schema();
}

void add_standup(json& p) { add_string_lists(p, {"decisions", "tasks", "open_questions"}); }

void add_interview(json& p) {
  add_string_lists(p, {"strengths", "weaknesses", "red_flags", "key_answers"});
  p["recommendation"] = string_schema();
}

void add_consult(json& p) {
  p["request"] = string_schema();
  p["scope"] = string_schema();
  add_string_lists(p, {"requirements", "risks"});
}

void add_english_lesson(json& p) {
  p["level_note"] = string_schema();

  json mistake = json::object();
  mistake["said"] = string_schema();
  mistake["correct"] = string_schema();
  mistake["why"] = string_schema();
  mistake["category"] = enum_schema({"articles", "tenses", "prepositions", "word_order",
                                     "vocabulary", "pronunciation", "other"});
  // parse_mistake takes any string here; only the schema limits the words.
  mistake["severity"] = enum_schema({"blocking", "noticeable", "minor"});
  p["mistakes"] = record_list_schema(std::move(mistake));

  json term = json::object();
  term["term"] = string_schema();
  term["translation"] = string_schema();
  term["example"] = string_schema();
  p["vocabulary"] = record_list_schema(std::move(term));

  json phrase = json::object();
  phrase["phrase"] = string_schema();
  phrase["translation"] = string_schema();
  phrase["when_to_use"] = string_schema();
  p["teacher_phrases"] = record_list_schema(std::move(phrase));

  p["drills"] = string_array_schema();
}

}  // namespace

json string_schema() { return json{{"type", "string"}}; }

json string_array_schema() { return json{{"type", "array"}, {"items", string_schema()}}; }

json strict_object_schema(json properties) {
  // The names are collected before properties is moved from. The object iterates in key order, so
  // call_type, language and summary come out sorted; a value that is no object gives an empty
  // "required".
  json required = json::array();
  if (properties.is_object())
    for (const auto& item : properties.items()) required.push_back(item.key());
  json schema = json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = std::move(required);
  // Together with the full "required" list this allows exactly the listed keys, no more and no
  // fewer.
  schema["additionalProperties"] = false;
  return schema;
}

json classification_schema() {
  json p = json::object();
  // The entries are named one by one because an initializer_list cannot be built from an array; a
  // further call type has to be added here too.
  p["call_type"] = enum_schema(
      {kCallTypes[0], kCallTypes[1], kCallTypes[2], kCallTypes[3], kCallTypes[4], kCallTypes[5]});
  p["language"] = string_schema();
  p["summary"] = string_schema();
  return strict_object_schema(std::move(p));
}

Result<json> report_schema(std::string_view call_type) {
  json p = json::object();
  p["summary"] = string_schema();
  p["commitments"] = commitment_list_schema();
  // The match is exact, so "Sale" ends in the error below.
  if (call_type == "sale") {
    add_sale(p);
  } else if (call_type == "standup") {
    add_standup(p);
  } else if (call_type == "interview") {
    add_interview(p);
  } else if (call_type == "consult") {
    add_consult(p);
  } else if (call_type == "english_lesson") {
    add_english_lesson(p);
  } else {
    return fail(fmt::format(
        "report_schema: unknown call_type {} (expected sale|standup|interview|consult|english_lesson)",
        call_type));
  }
  return strict_object_schema(std::move(p));
}

}  // namespace brindle::ai
