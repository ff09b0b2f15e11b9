/*
 * Turns each record into a JSON object, writing its members in a fixed order as a key followed by
 * one value. The member's type selects the write_json overload for the value, so nested records
 * come back to the writers here. JsonWriter holds the state shared by these calls: it places
 * commas and colons and remembers that a key awaits its value, so keys and values must alternate
 * between begin_object and end_object. The key texts are the output format, and for records that
 * are also read they match the keys in the readers' tables.
 */
#include "brindle/app/records_json.hpp"

namespace brindle::app {

// Enums go out as words from the modules that own them, so a changed word there changes the JSON
// too.
void write_json(JsonWriter& w, RecordingStatus v) { w.string(storage::status_word(v)); }
void write_json(JsonWriter& w, CaptureSourceKind v) { w.string(video::capture_source_kind_text(v)); }

void write_json(JsonWriter& w, const Recording& v) {
  // Opening the object counts as writing a value, so the same function serves for a top-level
  // record, an array element or the value after a key.
  w.begin_object();
  // The comma operator runs the key call before the value call. Reversed, the value would be
  // written as a separate element and the key would be left without one.
  w.key("id"), write_json(w, v.id);
  // The first key to get a comma: begin_object marked the level as empty, "id" cleared that mark
  // without writing anything, and this key finds it cleared. The value after a key adds no comma,
  // because the pending-key flag is used up first.
  w.key("uuid"), write_json(w, v.uuid);
  w.key("started_at_utc"), write_json(w, v.started_at_utc);
  w.key("duration_ms"), write_json(w, v.duration_ms);
  w.key("status"), write_json(w, v.status);
  w.key("source_app"), write_json(w, v.source_app);
  w.key("window_title"), write_json(w, v.window_title);
  w.key("mode"), write_json(w, v.mode);
  w.key("mic_path"), write_json(w, v.mic_path);
  w.key("sys_path"), write_json(w, v.sys_path);
  w.key("error"), write_json(w, v.error);
  w.key("capture_kind"), write_json(w, v.capture_kind);
  w.key("video_path"), write_json(w, v.video_path);
  w.key("video_error"), write_json(w, v.video_error);
  w.key("deliverable_path"), write_json(w, v.deliverable_path);
  w.key("video_first_pts_ms"), write_json(w, v.video_first_pts_ms);
  w.key("analysis_error"), write_json(w, v.analysis_error);
  w.key("is_lesson"), write_json(w, v.is_lesson);
  // Drops the comma state pushed by begin_object. Without this call, later members of an enclosing
  // object would be written inside this one.
  w.end_object();
}

void write_json(JsonWriter& w, const TranscriptSegment& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("recording_id"), write_json(w, v.recording_id);
  w.key("track"), write_json(w, v.track);
  w.key("speaker"), write_json(w, v.speaker);
  w.key("t_start_ms"), write_json(w, v.t_start_ms);
  w.key("t_end_ms"), write_json(w, v.t_end_ms);
  w.key("text"), write_json(w, v.text);
  w.end_object();
}

void write_json(JsonWriter& w, const Commitment& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("recording_id"), write_json(w, v.recording_id);
  w.key("kind"), write_json(w, v.kind);
  w.key("direction"), write_json(w, v.direction);
  w.key("text"), write_json(w, v.text);
  w.key("assignee"), write_json(w, v.assignee);
  w.key("due"), write_json(w, v.due);
  w.key("status"), write_json(w, v.status);
  w.end_object();
}

void write_json(JsonWriter& w, const LessonMistakeStat& v) {
  w.begin_object();
  w.key("category"), write_json(w, v.category);
  w.key("total"), write_json(w, v.total);
  w.key("lessons"), write_json(w, v.lessons);
  w.end_object();
}

void write_json(JsonWriter& w, const AudioDevice& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("name"), write_json(w, v.name);
  w.key("is_default"), write_json(w, v.is_default);
  w.end_object();
}

void write_json(JsonWriter& w, const CaptureSource& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("kind"), write_json(w, v.kind);
  w.key("label"), write_json(w, v.label);
  w.key("width"), write_json(w, v.width);
  w.key("height"), write_json(w, v.height);
  w.end_object();
}

// Same keys in the same order as the reader's table for CaptureRequest. No key is left out, even
// though the reader accepts an object without source_id or title.
void write_json(JsonWriter& w, const CaptureRequest& v) {
  w.begin_object();
  w.key("kind"), write_json(w, v.kind);
  w.key("source_id"), write_json(w, v.source_id);
  w.key("title"), write_json(w, v.title);
  w.end_object();
}

// All eleven keys are written unconditionally, including the six the reader lets an object omit.
// The order follows the reader's table, so a change to the record has to be made in both places.
void write_json(JsonWriter& w, const AccountSnapshot& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("telegram_username"), write_json(w, v.telegram_username);
  w.key("telegram_user_id"), write_json(w, v.telegram_user_id);
  w.key("plan"), write_json(w, v.plan);
  w.key("quota_limit"), write_json(w, v.quota_limit);
  w.key("quota_used"), write_json(w, v.quota_used);
  w.key("period"), write_json(w, v.period);
  w.key("display_name"), write_json(w, v.display_name);
  w.key("bio"), write_json(w, v.bio);
  w.key("accent"), write_json(w, v.accent);
  w.key("avatar_b64"), write_json(w, v.avatar_b64);
  w.end_object();
}

void write_json(JsonWriter& w, const AuthStart& v) {
  w.begin_object();
  w.key("nonce"), write_json(w, v.nonce);
  w.key("url"), write_json(w, v.url);
  w.end_object();
}

// The object's shape depends on the state: {"status":"ready","account":{...}} or just
// {"status":"pending"}, with no account key at all in the second case.
void write_json(JsonWriter& w, const ClaimStatus& v) {
  w.begin_object();
  // Whether an account is held is the only thing that decides the status; the record is not asked
  // for a separate state.
  if (v.account) {
    // The literal goes straight to string rather than through write_json: in overload resolution a
    // character pointer converts to bool in preference to a string class.
    w.key("status"), w.string("ready");
    w.key("account"), write_json(w, *v.account);
  } else {
    w.key("status"), w.string("pending");
  }
  w.end_object();
}

// All nine keys have to go out, since the reader refuses an AiSettings object that lacks one of
// them. The values are written as held, with nothing masked.
void write_json(JsonWriter& w, const AiSettings& v) {
  w.begin_object();
  w.key("deepgram_key"), write_json(w, v.deepgram_key);
  w.key("openai_key"), write_json(w, v.openai_key);
  w.key("openai_base_url"), write_json(w, v.openai_base_url);
  w.key("openai_proxy"), write_json(w, v.openai_proxy);
  w.key("model_fast"), write_json(w, v.model_fast);
  w.key("model_strong"), write_json(w, v.model_strong);
  w.key("mode"), write_json(w, v.mode);
  w.key("server_url"), write_json(w, v.server_url);
  w.key("server_token"), write_json(w, v.server_token);
  w.end_object();
}

void write_json(JsonWriter& w, const AiKeyCheck& v) {
  w.begin_object();
  w.key("deepgram_ok"), write_json(w, v.deepgram_ok);
  w.key("openai_ok"), write_json(w, v.openai_ok);
  w.key("deepgram_msg"), write_json(w, v.deepgram_msg);
  w.key("openai_msg"), write_json(w, v.openai_msg);
  w.end_object();
}

// auto_send_self is written whatever its value, although the reader would accept an object without
// it.
void write_json(JsonWriter& w, const TgNotifySettings& v) {
  w.begin_object();
  w.key("bot_token"), write_json(w, v.bot_token);
  w.key("contacts"), write_json(w, v.contacts);
  w.key("auto_send_self"), write_json(w, v.auto_send_self);
  w.end_object();
}

void write_json(JsonWriter& w, const TgContact& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("name"), write_json(w, v.name);
  w.key("chat_id"), write_json(w, v.chat_id);
  w.end_object();
}

void write_json(JsonWriter& w, const NorvaneBridgeSettings& v) {
  w.begin_object();
  w.key("url"), write_json(w, v.url);
  w.key("token"), write_json(w, v.token);
  w.end_object();
}

void write_json(JsonWriter& w, const NorvaneProject& v) {
  w.begin_object();
  w.key("id"), write_json(w, v.id);
  w.key("name"), write_json(w, v.name);
  w.key("client"), write_json(w, v.client);
  w.key("status"), write_json(w, v.status);
  w.end_object();
}

// Holds the same five facts as PushResp but under snake case keys. The two outputs are not
// interchangeable: the PushResp reader would skip "project_id" as unknown and then report
// projectId as missing.
void write_json(JsonWriter& w, const NorvanePushResult& v) {
  w.begin_object();
  w.key("ok"), write_json(w, v.ok);
  w.key("project_id"), write_json(w, v.project_id);
  w.key("project_name"), write_json(w, v.project_name);
  w.key("tasks_created"), write_json(w, v.tasks_created);
  w.key("task_ids"), write_json(w, v.task_ids);
  w.end_object();
}

// Both keys are written even though the reader demands only "sent".
void write_json(JsonWriter& w, const Resp& v) {
  w.begin_object();
  w.key("sent"), write_json(w, v.sent);
  w.key("failed"), write_json(w, v.failed);
  w.end_object();
}

void write_json(JsonWriter& w, const RecordingsDirInfo& v) {
  w.begin_object();
  w.key("path"), write_json(w, v.path);
  w.key("default_path"), write_json(w, v.default_path);
  w.key("is_default"), write_json(w, v.is_default);
  w.key("free_bytes"), write_json(w, v.free_bytes);
  w.end_object();
}

// segments and commitments nest inside this object; each nested level has its own comma state, so
// closing one leaves the count of members here undisturbed.
void write_json(JsonWriter& w, const AnalysisView& v) {
  w.begin_object();
  w.key("status"), write_json(w, v.status);
  w.key("report_json"), write_json(w, v.report_json);
  w.key("template_key"), write_json(w, v.template_key);
  w.key("segments"), write_json(w, v.segments);
  w.key("commitments"), write_json(w, v.commitments);
  w.key("analysis_error"), write_json(w, v.analysis_error);
  w.end_object();
}

// The value is wrapped under a key instead of standing bare, giving the shape {"level":x}.
void write_json(JsonWriter& w, const MicLevel& v) {
  w.begin_object();
  w.key("level"), write_json(w, v.level);
  w.end_object();
}

void write_json(JsonWriter& w, const PreviewFrame& v) {
  w.begin_object();
  w.key("jpeg_b64"), write_json(w, v.jpeg_b64);
  w.key("width"), write_json(w, v.width);
  w.key("height"), write_json(w, v.height);
  w.end_object();
}

void write_json(JsonWriter& w, const AnalysisProgress& v) {
  w.begin_object();
  w.key("recording_id"), write_json(w, v.recording_id);
  w.key("stage"), write_json(w, v.stage);
  w.key("percent"), write_json(w, v.percent);
  w.end_object();
}

// The error key is present for either value of ok, so the outcome must be taken from ok and not
// from whether the key exists.
void write_json(JsonWriter& w, const AnalysisDone& v) {
  w.begin_object();
  w.key("recording_id"), write_json(w, v.recording_id);
  w.key("ok"), write_json(w, v.ok);
  w.key("error"), write_json(w, v.error);
  w.end_object();
}

void write_json(JsonWriter& w, const UpdateInfo& v) {
  w.begin_object();
  w.key("version"), write_json(w, v.version);
  w.key("current_version"), write_json(w, v.current_version);
  w.key("notes"), write_json(w, v.notes);
  w.key("date"), write_json(w, v.date);
  w.end_object();
}

// The account object opens directly after its colon: its begin_object uses up the pending-key
// flag, so no comma comes between them.
void write_json(JsonWriter& w, const ClaimReadyBody& v) {
  w.begin_object();
  w.key("jwt"), write_json(w, v.jwt);
  w.key("account"), write_json(w, v.account);
  w.end_object();
}

void write_json(JsonWriter& w, const Wrap& v) {
  w.begin_object();
  w.key("projects"), write_json(w, v.projects);
  w.end_object();
}

// Uses the camel case keys of the reader's PushResp table, unlike NorvanePushResult above.
void write_json(JsonWriter& w, const PushResp& v) {
  w.begin_object();
  w.key("ok"), write_json(w, v.ok);
  w.key("projectId"), write_json(w, v.project_id);
  w.key("projectName"), write_json(w, v.project_name);
  w.key("tasksCreated"), write_json(w, v.tasks_created);
  w.key("taskIds"), write_json(w, v.task_ids);
  w.end_object();
}

}  // namespace brindle::app
