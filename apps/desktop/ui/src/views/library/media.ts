// The media files a recording offers to the player, and the player's small rules.
import type { Recording, WaveformTrack } from "../../bridge";

export type MediaSourceId = "deliverable" | "video" | "mic" | "sys";

export interface MediaSource {
  id: MediaSourceId;
  path: string;
  kind: "video" | "audio";
  label: string;
}

const VIDEO_ENDINGS = [".mp4", ".webm", ".mov"];

export function mediaSources(row: Recording): MediaSource[] {
  const list: MediaSource[] = [];
  const deliverable = row.deliverable_path ?? "";
  if (deliverable) {
    const lower = deliverable.toLowerCase();
    const video = VIDEO_ENDINGS.some((ending) => lower.endsWith(ending));
    list.push({ id: "deliverable", path: deliverable, kind: video ? "video" : "audio", label: video ? "Видео+звук" : "Сведённый звук" });
  }
  if (row.video_path && row.video_path !== deliverable) {
    list.push({ id: "video", path: row.video_path, kind: "video", label: "Экран" });
  }
  if (row.mic_path) list.push({ id: "mic", path: row.mic_path, kind: "audio", label: "Я" });
  if (row.sys_path) list.push({ id: "sys", path: row.sys_path, kind: "audio", label: "Они" });
  return list;
}

// How much of a file the element reads before playing. "metadata" keeps WebKit from copying a
// whole video into a temporary file per element. The Ogg/Opus tracks are read whole ("auto"):
// read as a stream, WebKit's Ogg reader often never learns the file's length (it asks for the
// file's end only once the first answer is under way, and gives up when that answer, a whole file
// of up to a few MB, has already ended), and seeks are then clamped to the unknown length. Read
// whole, it finds the last page at once. At the tracks' bitrate (about 52 kbit/s) that copy is
// about 23 MB an hour of recording.
export function mediaPreload(source: MediaSource | undefined): "auto" | "metadata" {
  return source?.id === "mic" || source?.id === "sys" ? "auto" : "metadata";
}

export function waveformTrack(source: MediaSource | undefined): WaveformTrack {
  if (source?.id === "mic") return "mic";
  if (source?.id === "sys") return "sys";
  return "mix";
}

// 1, 1.25, 1.5, 2, then back to 0.75.
export function nextRate(rate: number): number {
  if (rate >= 2) return 0.75;
  if (rate >= 1.5) return 2;
  if (rate >= 1.25) return 1.5;
  if (rate >= 1) return 1.25;
  return 1;
}

// Indexes of the segments marked on the progress track: every k-th from the first, so that a long
// transcript gets about 80 marks.
export function markedIndexes(count: number): number[] {
  const step = Math.max(1, Math.ceil(count / 80));
  const out: number[] = [];
  for (let i = 0; i < count; i += step) out.push(i);
  return out;
}

export function percentOf(ms: number, durationMs: number): number {
  if (durationMs <= 0) return 0;
  return Math.min(100, Math.max(0, (ms / durationMs) * 100));
}

export const VIDEO_ERROR_TEXT = "Не удалось открыть видео. Соберите deliverable или откройте файлы в файловом менеджере.";
export const AUDIO_ERROR_TEXT = "Не удалось открыть аудио. Откройте файлы в файловом менеджере.";
