/*
 * Lists Norvane projects over HTTP and pushes a call's open commitments and report items to one of
 * them as tasks. Both requests start from a Connection built from the stored settings and pass
 * their answer through one exchange helper, which turns transport failures, bad statuses and
 * undecodable bodies into error text. A push reads the recording, report and commitments from
 * storage and settles the task list before a client is built, so missing data fails without
 * network traffic.
 */
#include "brindle/app/norvane.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "brindle/app/ai_settings.hpp"
#include "brindle/app/json_writer.hpp"
#include "brindle/app/records_json.hpp"
#include "brindle/app/records_read.hpp"
#include "brindle/app/report_content.hpp"
#include "brindle/encoding.hpp"
#include "brindle/storage/settings.hpp"
#include "brindle/text.hpp"

namespace brindle::app {
namespace {

constexpr std::size_t kTitleChars = 300;
constexpr std::size_t kListErrorChars = 200;
constexpr std::size_t kPushErrorChars = 240;
// Counted in bytes, with no look at the content: "2024-05" has 7 and is dropped, "2024-5-1" has 8
// and passes.
constexpr std::size_t kMinDeadlineBytes = 8;

struct Connection {
  std::string base_url;
  std::string token;
};

// Both values are cleaned before the emptiness test, so an address of blanks and slashes counts as
// not configured. The settings are loaded anew for each request.
Result<Connection> connection(AppState& state) {
  NorvaneBridgeSettings settings = BRINDLE_TRY(load_norvane_bridge_settings(state));
  Connection c{strip_base_url(settings.url), std::string(trim(settings.token))};
  if (c.base_url.empty() || c.token.empty()) return fail(std::string(kNorvaneNotConfigured));
  return c;
}

// A request that gets no status is "Norvane недоступен: {why}"; another status than 2xx is
// "Norvane {status}: {body cut, untrimmed}"; a 2xx body is decoded by `reader`.
template <class T, class Reader>
Result<T> exchange(Result<http::Response> sent, std::size_t error_chars, Reader&& reader) {
  if (!sent) return fail(fmt::format("Norvane недоступен: {}", sent.error().format_chain()));
  const http::Response& response = *sent;
  if (!response.success()) {
    return fail(fmt::format("Norvane {}: {}", http::status_with_reason(response.status),
                            utf8_prefix(response.text(), error_chars)));
  }
  // Checked before decoding, so a body that failed to arrive never reaches the reader; both
  // failures end in the same text.
  if (response.body_error) return fail(norvane_response_error(*response.body_error));
  auto value = reader(response.body);
  if (!value) return fail(norvane_response_error(value.error()));
  return value;
}

http::Headers bearer(const Connection& c) { return {{"Authorization", "Bearer " + c.token}}; }

// No list and an empty list both mean "no filter", so an empty selection lets each commitment
// through.
bool chosen_by(const std::optional<std::vector<std::int64_t>>& chosen, std::int64_t id) {
  if (!chosen || chosen->empty()) return true;
  return std::find(chosen->begin(), chosen->end(), id) != chosen->end();
}

}  // namespace

// The cause is ignored: the text is the same whether the body could not be read or could not be
// decoded.
Error norvane_response_error(const Error&) {
  return Error("разбор ответа Norvane: response body is not the expected JSON");
}

Result<NorvaneBridgeSettings> load_norvane_bridge_settings(AppState& state) {
  NorvaneBridgeSettings settings;
  // An absent setting becomes an empty string, which connection() later reports as not configured;
  // only a failed read is an error here.
  settings.url = BRINDLE_TRY(storage::get_setting(*state.storage, "norvane_url")).value_or("");
  settings.token = BRINDLE_TRY(get_secret_setting(*state.storage, "norvane_token")).value_or("");
  return settings;
}

// The address is written first, and a failure there returns before the token is touched. Both are
// stored trimmed.
Status save_norvane_bridge_settings(AppState& state, NorvaneBridgeSettings settings) {
  BRINDLE_TRYV(storage::set_setting(*state.storage, "norvane_url", trim(settings.url)));
  return set_secret_setting(*state.storage, "norvane_token", trim(settings.token));
}

Result<std::vector<NorvaneProject>> fetch_norvane_projects(AppState& state,
                                                           std::chrono::milliseconds timeout) {
  Connection c = BRINDLE_TRY(connection(state));
  http::Client client = BRINDLE_TRY(http_client(timeout));
  Wrap wrap = BRINDLE_TRY(exchange<Wrap>(
      client.get(c.base_url + std::string(kNorvaneProjectsPath), bearer(c)), kListErrorChars,
      read_tracker_projects_reply));
  return std::move(wrap.projects);
}

// Commitments go in before report items, and the order matters: items are compared with the titles
// already collected, so where both describe the same thing the commitment stays, with its
// direction, kind and deadline.
std::vector<NorvaneTask> build_norvane_tasks(const std::vector<storage::Commitment>& commitments,
                                             const std::optional<std::vector<std::int64_t>>& chosen,
                                             const std::vector<std::string>& report_items) {
  std::vector<NorvaneTask> tasks;
  for (const auto& c : commitments) {
    if (!chosen_by(chosen, c.id) || c.status != "open") continue;
    std::string_view text = trim(c.text);
    // Besides being useless as a task, an empty title would be found inside every report item
    // below and suppress them all.
    if (text.empty()) continue;
    NorvaneTask task;
    task.title = utf8_prefix(text, kTitleChars);
    task.note = fmt::format("из созвона · {} · {}", c.direction == "mine" ? "мы обещали" : "нам", c.kind);
    // A due text that is too short leaves the deadline unset and keeps the task; a longer one is
    // passed on unchanged.
    if (c.due && c.due->size() >= kMinDeadlineBytes) task.deadline = *c.due;
    tasks.push_back(std::move(task));
  }
  // The caller's selection does not apply to report items. An item is dropped when a collected
  // title contains it or it contains a title: after the task "send the contract", the item "send
  // the contract by Friday" is skipped. Matching is byte for byte, so a difference in letter case
  // keeps both. Added items join the list, so later items are compared with them too.
  for (const auto& item : report_items) {
    bool seen = std::any_of(tasks.begin(), tasks.end(), [&](const NorvaneTask& t) {
      return t.title.find(item) != std::string::npos || item.find(t.title) != std::string::npos;
    });
    if (seen) continue;
    NorvaneTask task;
    task.title = utf8_prefix(item, kTitleChars);
    task.note = "из ИИ-отчёта созвона";
    tasks.push_back(std::move(task));
  }
  return tasks;
}

// Takes the first ten bytes, so "2024-05-01T10:00:00Z" gives "2024-05-01", without checking that
// they form a date. Shorter text gives an empty string, which the request still carries.
std::string norvane_call_date(const storage::Recording& recording) {
  const std::string& at = recording.started_at_utc;
  if (at.size() < 10) return {};
  // Byte 10 must start a character (or end the text): not a UTF-8 continuation byte.
  if (at.size() > 10 && (static_cast<unsigned char>(at[10]) & 0xC0) == 0x80) return {};
  return at.substr(0, 10);
}

std::string write_norvane_push_request(const NorvanePushRequest& r) {
  JsonWriter w;
  w.begin_object();
  w.key("projectId"), w.string(r.project_id);
  w.key("callTitle"), w.string(r.call_title);
  w.key("summary"), w.string(r.summary);
  w.key("callDate"), w.string(r.call_date);
  w.key("externalId"), w.string(r.external_id);
  w.key("tasks");
  w.begin_array();
  for (const auto& t : r.tasks) {
    w.begin_object();
    w.key("title"), w.string(t.title);
    w.key("note"), write_json(w, t.note);
    w.key("priority"), w.string(t.priority);
    w.key("deadline"), write_json(w, t.deadline);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// The order of checks decides which error the caller sees: settings, project id, missing
// recording, then an empty task list.
Result<NorvanePushResult> push_report_to_norvane(
    AppState& state, std::int64_t recording_id, std::string_view project_id,
    const std::optional<std::vector<std::int64_t>>& commitment_ids, std::chrono::milliseconds timeout) {
  Connection c = BRINDLE_TRY(connection(state));
  NorvanePushRequest request;
  request.project_id = std::string(trim(project_id));
  if (request.project_id.empty()) return fail(std::string(kNorvaneNoProject));

  storage::Storage& db = *state.storage;
  std::optional<storage::Recording> recording = BRINDLE_TRY(storage::get_recording(db, recording_id));
  if (!recording) return fail(fmt::format("запись {} не найдена", recording_id));
  std::optional<storage::ReportRow> report = BRINDLE_TRY(storage::get_report(db, recording_id));
  std::vector<storage::Commitment> commitments = BRINDLE_TRY(storage::list_commitments(db, recording_id));

  // A recording without a report gives no items and an empty summary; its commitments alone are
  // enough for a push.
  ReportContent content = report ? read_report_content(report->report_json) : ReportContent{};
  request.tasks = build_norvane_tasks(commitments, commitment_ids, content.items);
  // A summary alone is not sent: without a task the push stops here.
  if (request.tasks.empty()) return fail(std::string(kNorvaneNothingToSend));
  request.summary = std::move(content.summary);
  request.call_title = call_title(*recording);
  request.call_date = norvane_call_date(*recording);
  // Built from the recording id alone, so pushing the same recording again carries the same
  // external id.
  request.external_id = fmt::format("parlevo-{}", recording_id);

  http::Client client = BRINDLE_TRY(http_client(timeout));
  http::Headers headers = bearer(c);
  // The content type travels in the header list, so the content-type argument of the post call
  // below stays empty.
  headers.push_back({"content-type", "application/json"});
  PushResp resp = BRINDLE_TRY(exchange<PushResp>(
      client.post(c.base_url + std::string(kNorvanePushPath), headers, "",
                  write_norvane_push_request(request)),
      kPushErrorChars, read_tracker_push_reply));
  // A decoded 2xx answer is returned even when its ok is false, so callers must look at that
  // field.
  return NorvanePushResult{resp.ok, std::move(resp.project_id), std::move(resp.project_name),
                           resp.tasks_created, std::move(resp.task_ids)};
}

}  // namespace brindle::app
