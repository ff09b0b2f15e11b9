// The frame's view of the recording list: when a new list counts as a change, and the rows the
// library, the record view and the palette are given.
import { formatDuration, formatWhen, recordingTag, recordingTitle } from "../bridge";
import type { Recording } from "../bridge";

export interface StageProgress {
  stage: string;
  percent: number;
}

export type ProgressMap = ReadonlyMap<number, StageProgress>;

export interface LibraryItem {
  id: number;
  title: string;
  dur: string;
  when: string;
  tag: string;
  error: boolean;
  hasVideo: boolean;
  videoError: string | null;
  hasDeliverable: boolean;
  status: string;
  analysisError: string | null;
  progress: StageProgress | null;
}

export interface RecentRecording {
  id: number;
  title: string;
  meta: string;
}

// Every field but is_lesson, which never changes once a row exists.
const COMPARED: readonly (keyof Recording)[] = [
  "id",
  "uuid",
  "started_at_utc",
  "duration_ms",
  "status",
  "source_app",
  "window_title",
  "mode",
  "mic_path",
  "sys_path",
  "error",
  "capture_kind",
  "video_path",
  "video_error",
  "deliverable_path",
  "video_first_pts_ms",
  "analysis_error",
];

export function sameRecordings(a: readonly Recording[], b: readonly Recording[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    for (const key of COMPARED) {
      if (a[i][key] !== b[i][key]) return false;
    }
  }
  return true;
}

export function libraryItems(rows: readonly Recording[], progress: ProgressMap): LibraryItem[] {
  return rows.map((r) => ({
    id: r.id,
    title: recordingTitle(r),
    dur: formatDuration(r.duration_ms),
    when: formatWhen(r.started_at_utc),
    tag: recordingTag(r.id),
    error: r.status === "error",
    hasVideo: !!r.video_path,
    videoError: r.video_error,
    hasDeliverable: !!r.deliverable_path,
    status: r.status,
    analysisError: r.analysis_error,
    progress: progress.get(r.id) ?? null,
  }));
}

export function recentRecordings(rows: readonly Recording[]): RecentRecording[] {
  return rows.slice(0, 3).map((r) => ({
    id: r.id,
    title: recordingTitle(r),
    meta: formatWhen(r.started_at_utc) + " · " + formatDuration(r.duration_ms),
  }));
}
