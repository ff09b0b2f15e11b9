/*
 * Builds the instruction text for a call report from a shared base, a blank line and a block for
 * the call type. An unknown type is turned into an error before assembly starts, so a prompt
 * without its type block is not returned for it. The accepted names appear in kReportTypes, in the
 * comparison chain and in the error text, and a new type has to be added to all three.
 */
#include "brindle/ai/templates.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace brindle::ai {
namespace {

// Each prompt is one paragraph: keys and enumeration words stay Latin, exactly as in the schemas.
constexpr std::string_view kBase =
    "Ты составляешь структурированный отчёт по транскрипту делового звонка на русском "
    "языке. «me» — пользователь, «them-N» — собеседник или собеседники. Обязательно "
    "заполни: summary — краткое резюме в 2-4 предложениях; commitments — "
    "договорённости и обещания обеих сторон, где direction — mine, если пообещал "
    "пользователь, и theirs, если собеседник; what — что именно обещано; due — "
    "названный срок или null, если срок не назван; kind — вид обязательства "
    "(promise/task/deadline). Заполняй списки только тем, что действительно "
    "прозвучало в транскрипте; раздел, которого не было, оставь пустым списком или "
    "пустой строкой; не выдумывай. Отвечай строго в формате JSON по заданной схеме, "
    "без пояснений вне JSON.";

// These fields come on top of those in kBase. The model sees the keys both here and in the schema,
// so renaming one means changing both.
constexpr std::string_view kSale =
    "Это звонок продажи. Дополнительно заполни: deal_stage — стадия сделки; needs — "
    "потребности клиента; objections — возражения и как их отработали; prices — "
    "обсуждавшиеся цены или тарифы; agreements — о чём договорились; next_step — "
    "следующий шаг; deal_probability — вероятность сделки и её обоснование.";

// Assignee and due date are asked for only if they were named, which agrees with the rule in kBase
// against inventing content.
constexpr std::string_view kStandup =
    "Это планёрка или статус-встреча. Дополнительно заполни: decisions — принятые "
    "решения; tasks — задачи, с исполнителем и сроком, если названы; open_questions — "
    "вопросы, оставшиеся без ответа.";

constexpr std::string_view kInterview =
    "Это собеседование при найме. Дополнительно заполни: strengths — сильные стороны "
    "кандидата; weaknesses — слабые стороны; red_flags — тревожные сигналы; "
    "key_answers — ключевые ответы на важные вопросы; recommendation — рекомендация "
    "по найму и её обоснование.";

constexpr std::string_view kConsult =
    "Это консультация. Дополнительно заполни: request — запрос клиента; scope — "
    "согласованный объём работ; requirements — требования; risks — риски.";

// Redefines the roles set by kBase: "me" is now the pupil and "them-N" the teacher. The split of
// mistakes from teacher_phrases depends on these labels, the same form that transcript_text puts
// in front of a segment. Since recognition errors can look like language errors, the model is told
// not to count the obvious ones.
constexpr std::string_view kEnglishLesson =
    "Это урок английского языка; здесь «me» — ученик, а «them-N» — преподаватель. Ищи "
    "ошибки ТОЛЬКО в репликах ученика; речь преподавателя не разбирай как ошибки, она "
    "источник для teacher_phrases. Дополнительно заполни: level_note — короткое "
    "наблюдение об уровне ученика: что звучит уверенно, а что мешает; mistakes — "
    "список ошибок ученика, где said — точная цитата из транскрипта, correct — "
    "естественный вариант носителя языка, why — объяснение на русском в одной-двух "
    "фразах, без страницы грамматической теории, category и severity — из заданных "
    "списков; vocabulary — слова и выражения урока, которые стоит взять в активный "
    "словарь, с переводом и примером; teacher_phrases — полезные обороты из речи "
    "преподавателя; drills — что отработать к следующему уроку. Транскрипция неточна: "
    "явные артефакты распознавания НЕ считай ошибками ученика. Если ошибок не было, "
    "верни пустой список; не выдумывай.";

}  // namespace

// The match is exact and case-sensitive, so "Sale" is rejected while "sale" passes.
bool is_report_type(std::string_view call_type) {
  return std::find(kReportTypes.begin(), kReportTypes.end(), call_type) != kReportTypes.end();
}

std::string_view report_base_prompt() { return kBase; }

// The returned view points at a constant with static lifetime, so callers may keep it. An unknown
// type gives an empty view rather than an error; report_prompt does its own check first for that
// reason.
std::string_view report_type_addition(std::string_view call_type) {
  if (call_type == "sale") return kSale;
  if (call_type == "standup") return kStandup;
  if (call_type == "interview") return kInterview;
  if (call_type == "consult") return kConsult;
  if (call_type == "english_lesson") return kEnglishLesson;
  return {};
}

Result<std::string> report_prompt(std::string_view call_type) {
  if (!is_report_type(call_type))
    return fail(fmt::format(
        "report_prompt: unknown call_type {} (expected sale|standup|interview|consult|english_lesson)",
        call_type));
  std::string prompt;
  // The 2 is the length of the "\n\n" separator, so the three appends fit in one allocation.
  prompt.reserve(kBase.size() + 2 + report_type_addition(call_type).size());
  prompt.append(kBase).append("\n\n").append(report_type_addition(call_type));
  return prompt;
}

}  // namespace brindle::ai
