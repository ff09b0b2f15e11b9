#pragma once
// The records the native side writes to the interface and reads from it, from the account server,
// the tracker and two stored settings. Fields are declared in the order their JSON keys are
// written; the store's, audio engine's and video engine's own records are used as they are.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brindle/audio/capture.hpp"
#include "brindle/storage/recordings.hpp"
#include "brindle/storage/reports.hpp"
#include "brindle/storage/transcripts.hpp"
#include "brindle/video/sources.hpp"

namespace brindle::app {

using storage::Commitment;
using storage::LessonMistakeStat;
using storage::Recording;
using storage::RecordingStatus;
using storage::TranscriptSegment;
using audio::AudioDevice;
using video::CaptureSource;
using video::CaptureSourceKind;

// The accent an account has when its record names none: a new "ember" each time.
std::string default_accent();

struct AiSettings {
  std::string deepgram_key;
  std::string openai_key;
  std::string openai_base_url;
  std::string openai_proxy;
  std::string model_fast;
  std::string model_strong;
  std::string mode;
  std::string server_url;
  std::string server_token;
  bool operator==(const AiSettings&) const = default;
};

struct AiKeyCheck {
  bool deepgram_ok = false;
  bool openai_ok = false;
  std::string deepgram_msg;
  std::string openai_msg;
  bool operator==(const AiKeyCheck&) const = default;
};

struct AccountSnapshot {
  std::string id;
  std::optional<std::string> telegram_username;
  std::optional<std::int64_t> telegram_user_id;
  std::string plan;
  std::int32_t quota_limit = 0;
  std::int32_t quota_used = 0;
  std::string period;
  std::optional<std::string> display_name;
  std::optional<std::string> bio;
  std::string accent = default_accent();
  std::optional<std::string> avatar_b64;
  bool operator==(const AccountSnapshot&) const = default;
};

struct AuthStart {
  std::string nonce;
  std::string url;
  bool operator==(const AuthStart&) const = default;
};

struct ClaimReadyBody {
  std::string jwt;
  AccountSnapshot account;
  bool operator==(const ClaimReadyBody&) const = default;
};

// A sign-in in one of two shapes: pending (no account; written {"status":"pending"}) or ready
// with its account ({"status":"ready","account":{...}}).
struct ClaimStatus {
  std::optional<AccountSnapshot> account;

  static ClaimStatus pending() { return {}; }
  static ClaimStatus ready(AccountSnapshot account) { return {std::move(account)}; }
  bool is_ready() const { return account.has_value(); }
  bool operator==(const ClaimStatus&) const = default;
};

// Absent texts are left unchanged on the server.
struct ProfileUpdate {
  std::optional<std::string> display_name;
  std::optional<std::string> bio;
  std::optional<std::string> accent;
  std::optional<std::string> avatar_b64;
  bool clear_avatar = false;
  bool operator==(const ProfileUpdate&) const = default;
};

struct TgContact {
  std::string id;
  std::string name;
  std::string chat_id;  // a chat id or a user name, as the user typed it
  bool operator==(const TgContact&) const = default;
};

struct TgNotifySettings {
  std::string bot_token;
  std::vector<TgContact> contacts;
  bool auto_send_self = true;
  bool operator==(const TgNotifySettings&) const = default;
};

struct NorvaneBridgeSettings {
  std::string url;
  std::string token;
  bool operator==(const NorvaneBridgeSettings&) const = default;
};

struct NorvaneProject {
  std::string id;
  std::string name;
  std::string client;
  std::string status;
  bool operator==(const NorvaneProject&) const = default;
};

struct NorvanePushResult {
  bool ok = false;
  std::string project_id;
  std::string project_name;
  std::uint32_t tasks_created = 0;
  std::vector<std::string> task_ids;
  bool operator==(const NorvanePushResult&) const = default;
};

// The tracker's project list reply: {"projects":[...]}.
struct Wrap {
  std::vector<NorvaneProject> projects;
  bool operator==(const Wrap&) const = default;
};

// The tracker's push reply; JSON keys "ok", "projectId", "projectName", "tasksCreated", "taskIds".
struct PushResp {
  bool ok = false;
  std::string project_id;
  std::string project_name;
  std::uint32_t tasks_created = 0;
  std::vector<std::string> task_ids;
  bool operator==(const PushResp&) const = default;
};

// The account server's Telegram relay reply.
struct Resp {
  std::uint32_t sent = 0;
  std::vector<std::string> failed;
  bool operator==(const Resp&) const = default;
};

struct CaptureRequest {
  std::string kind;  // "screen", "window", "none"; not restricted when read
  std::optional<std::string> source_id;
  std::optional<std::string> title;
  bool operator==(const CaptureRequest&) const = default;
};

struct RecordingsDirInfo {
  std::string path;
  std::string default_path;
  bool is_default = false;
  std::optional<std::uint64_t> free_bytes;  // none when it could not be obtained in time
  bool operator==(const RecordingsDirInfo&) const = default;
};

struct AnalysisView {
  std::string status;  // the recording's status word
  std::optional<std::string> report_json;  // the stored report text, carried as one string
  std::optional<std::string> template_key;
  std::vector<TranscriptSegment> segments;
  std::vector<Commitment> commitments;
  std::optional<std::string> analysis_error;
  bool operator==(const AnalysisView&) const = default;
};

// Payload of the event "mic-level".
struct MicLevel {
  float level = 0.0f;
};

// Payload of the event "video-preview".
struct PreviewFrame {
  std::string jpeg_b64;  // standard Base64 with padding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PreviewFrame&) const = default;
};

// Payload of the event "analysis-progress".
struct AnalysisProgress {
  std::int64_t recording_id = 0;
  std::string stage;
  std::uint8_t percent = 0;
  bool operator==(const AnalysisProgress&) const = default;
};

// Payload of the event "analysis-done"; error is none exactly when ok.
struct AnalysisDone {
  std::int64_t recording_id = 0;
  bool ok = false;
  std::optional<std::string> error;
  bool operator==(const AnalysisDone&) const = default;
};

// An available release; the reply of "check_for_update" when there is one.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // publication date with its offset, as the updater gives it
  bool operator==(const UpdateInfo&) const = default;
};

}  // namespace brindle::app
