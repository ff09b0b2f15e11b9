#pragma once
// The project tracker bridge: its two settings, the project list and the push of one recording's
// commitments and report items as tasks.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brindle/app/app_state.hpp"
#include "brindle/app/records.hpp"
#include "brindle/app/remote_http.hpp"
#include "brindle/error.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"

namespace brindle::app {

inline constexpr std::string_view kNorvaneNotConfigured = "укажите URL Norvane и токен в настройках";
inline constexpr std::string_view kNorvaneNoProject = "выберите проект Norvane";
inline constexpr std::string_view kNorvaneNothingToSend = "нет задач/обещаний в отчёте — нечего отправлять";
inline constexpr std::string_view kNorvaneProjectsPath = "/api/integrations/parlevo/projects";
inline constexpr std::string_view kNorvanePushPath = "/api/integrations/parlevo/push";

// "norvane_url" plainly, then "norvane_token" protected; absent keys give empty texts.
Result<NorvaneBridgeSettings> load_norvane_bridge_settings(AppState& state);
// Both trimmed; the url is written before the token.
Status save_norvane_bridge_settings(AppState& state, NorvaneBridgeSettings settings);

Result<std::vector<NorvaneProject>> fetch_norvane_projects(
    AppState& state, std::chrono::milliseconds timeout = kRemoteTimeout);
// No list, or an empty one, sends every open commitment.
Result<NorvanePushResult> push_report_to_norvane(
    AppState& state, std::int64_t recording_id, std::string_view project_id,
    const std::optional<std::vector<std::int64_t>>& commitment_ids,
    std::chrono::milliseconds timeout = kRemoteTimeout);

// A reply that does not decode; the reader's own detail stays out of the user's text.
Error norvane_response_error(const Error& decode_error);

struct NorvaneTask {
  std::string title;
  std::optional<std::string> note;
  std::string priority = "normal";
  std::optional<std::string> deadline;
  bool operator==(const NorvaneTask&) const = default;
};

struct NorvanePushRequest {
  std::string project_id;
  std::string call_title;
  std::string summary;
  std::string call_date;
  std::string external_id;
  std::vector<NorvaneTask> tasks;
  bool operator==(const NorvanePushRequest&) const = default;
};

// The open commitments (filtered by the chosen ids) first, then the report items that no earlier
// task's title equals, contains or is contained in.
std::vector<NorvaneTask> build_norvane_tasks(const std::vector<storage::Commitment>& commitments,
                                             const std::optional<std::vector<std::int64_t>>& chosen,
                                             const std::vector<std::string>& report_items);
// The first 10 bytes of started_at_utc when they end on a character boundary, else empty.
std::string norvane_call_date(const storage::Recording& recording);
// The compact JSON body of the push.
std::string write_norvane_push_request(const NorvanePushRequest& request);

}  // namespace brindle::app
