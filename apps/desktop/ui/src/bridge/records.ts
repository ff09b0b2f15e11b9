// The records the native side sends and reads, with their keys in the order it writes them.

export type RecordingStatus =
  | "recording"
  | "finalized"
  | "transcribing"
  | "transcribed"
  | "analyzing"
  | "analyzed"
  | "ready"
  | "rejected"
  | "error"
  | (string & {});

export interface Recording {
  id: number;
  uuid: string;
  started_at_utc: string;
  duration_ms: number | null;
  status: RecordingStatus;
  source_app: string | null;
  window_title: string | null;
  mode: string;
  mic_path: string;
  sys_path: string;
  error: string | null;
  capture_kind: string;
  video_path: string | null;
  video_error: string | null;
  deliverable_path: string | null;
  video_first_pts_ms: number | null;
  analysis_error: string | null;
  is_lesson: boolean;
}

export interface TranscriptSegment {
  id: number;
  recording_id: number;
  track: "mic" | "sys" | (string & {});
  speaker: string;
  t_start_ms: number;
  t_end_ms: number;
  text: string;
}

export interface Commitment {
  id: number;
  recording_id: number;
  kind: string;
  direction: "mine" | "theirs" | (string & {});
  text: string;
  assignee: string | null;
  due: string | null;
  status: string;
}

export interface AnalysisView {
  status: RecordingStatus;
  report_json: string | null;
  template_key: string | null;
  segments: TranscriptSegment[];
  commitments: Commitment[];
  analysis_error: string | null;
}

export type CaptureKind = "screen" | "window" | "none";

export interface CaptureRequest {
  kind: CaptureKind | (string & {});
  source_id: string | null;
  title: string | null;
}

export interface CaptureSource {
  id: string;
  kind: string;
  label: string;
  width: number;
  height: number;
}

export interface AudioDevice {
  id: string;
  name: string;
  is_default: boolean;
}

export interface RecordingsDirInfo {
  path: string;
  default_path: string;
  is_default: boolean;
  free_bytes: number | null;
}

export interface AiKeyCheck {
  deepgram_ok: boolean;
  openai_ok: boolean;
  deepgram_msg: string;
  openai_msg: string;
}

export interface AiSettings {
  deepgram_key: string;
  openai_key: string;
  openai_base_url: string;
  openai_proxy: string;
  model_fast: string;
  model_strong: string;
  mode: string;
  server_url: string;
  server_token: string;
}

export interface AccountSnapshot {
  id: string;
  telegram_username: string | null;
  telegram_user_id: number | null;
  plan: string;
  quota_limit: number;
  quota_used: number;
  period: string;
  display_name: string | null;
  bio: string | null;
  accent: string;
  avatar_b64: string | null;
}

export interface AuthStart {
  nonce: string;
  url: string;
}

// A pending claim carries no account.
export interface ClaimStatus {
  status: "pending" | "ready" | (string & {});
  account?: AccountSnapshot;
}

export interface ProfileUpdate {
  display_name: string | null;
  bio: string | null;
  accent: string | null;
  avatar_b64: string | null;
  clear_avatar: boolean;
}

export interface TgContact {
  id: string;
  name: string;
  chat_id: string;
}

export interface TgNotifySettings {
  bot_token: string;
  contacts: TgContact[];
  auto_send_self: boolean;
}

export interface NorvaneBridgeSettings {
  url: string;
  token: string;
}

export interface NorvaneProject {
  id: string;
  name: string;
  client: string;
  status: string;
}

export interface Resp {
  sent: number;
  failed: string[];
}

export interface NorvanePushResult {
  ok: boolean;
  project_id: string;
  project_name: string;
  tasks_created: number;
  task_ids: string[];
}

export interface UpdateInfo {
  version: string;
  current_version: string;
  notes: string | null;
  date: string | null;
}

export type WaveformTrack = "mix" | "mic" | "sys";

// Event payloads.
export interface MicLevel {
  level: number;
}

export interface PreviewFrame {
  jpeg_b64: string;
  width: number;
  height: number;
}

export interface AnalysisProgress {
  recording_id: number;
  stage: string;
  percent: number;
}

export interface AnalysisDone {
  recording_id: number;
  ok: boolean;
  error: string | null;
}
