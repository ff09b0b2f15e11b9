// The transcript as plain text and as SubRip subtitles, offered as downloads named after the
// recording, and copied whole.
import { formatDuration } from "../../../bridge/helpers";
import type { TranscriptSegment } from "../../../bridge/records";
import { showToast } from "../../../ui/toast";
import { copyText } from "./copy";
import { speakerLabel, transcriptLineText } from "./speakers";

export interface ExportHeader {
  title: string;
  when: string;
  durationMs: number | null | undefined;
}

type Line = Pick<TranscriptSegment, "speaker" | "t_start_ms" | "t_end_ms" | "text">;

export function transcriptText(header: ExportHeader, lines: readonly Line[]): string {
  const out: string[] = [];
  if (header.title) out.push(header.title);
  const hasDuration = header.durationMs !== null && header.durationMs !== undefined;
  if (header.when || hasDuration) {
    out.push([header.when, hasDuration ? formatDuration(header.durationMs) : ""].filter((s) => s).join(" · "));
  }
  if (out.length > 0) out.push("");
  for (const line of lines) out.push(transcriptLineText(line));
  out.push("");
  return out.join("\n");
}

const two = (n: number) => String(n).padStart(2, "0");

export function subtitleTime(ms: number): string {
  const total = Math.max(0, Math.round(ms));
  const h = Math.floor(total / 3_600_000);
  const m = Math.floor((total % 3_600_000) / 60_000);
  const s = Math.floor((total % 60_000) / 1000);
  return `${two(h)}:${two(m)}:${two(s)},${String(total % 1000).padStart(3, "0")}`;
}

export function subtitleText(lines: readonly Line[]): string {
  return lines
    .map((line, i) => {
      const end = Math.max(line.t_end_ms, line.t_start_ms + 800);
      return `${i + 1}\n${subtitleTime(line.t_start_ms)} --> ${subtitleTime(end)}\n${speakerLabel(line.speaker)}: ${line.text}\n`;
    })
    .join("\n");
}

// Characters no file system of ours (or the user's file manager) takes in a name, and controls.
// eslint-disable-next-line no-control-regex
const UNSAFE_RUN = /[<>:"/\\|?*\u0000-\u001f]+/g;

export function exportFileName(title: string, extension: ".txt" | ".srt"): string {
  const cleaned = title.replace(UNSAFE_RUN, " ").replace(/\s+/g, " ").trim() || "transcript";
  return Array.from(cleaned).slice(0, 80).join("") + extension;
}

export const TXT_TYPE = "text/plain;charset=utf-8";
export const SRT_TYPE = "application/x-subrip;charset=utf-8";

export function downloadText(fileName: string, text: string, type: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 2000);
}

// The export menu's three items; each works on the lines that pass the current filter and search.
export async function copyWholeTranscript(header: ExportHeader, lines: readonly Line[]): Promise<boolean> {
  const ok = await copyText(transcriptText(header, lines));
  showToast(ok ? "Транскрипт в буфере" : "Не удалось скопировать");
  return ok;
}

export function downloadTranscriptTxt(header: ExportHeader, lines: readonly Line[]): void {
  downloadText(exportFileName(header.title, ".txt"), transcriptText(header, lines), TXT_TYPE);
  showToast("Экспорт .txt");
}

export function downloadTranscriptSrt(header: ExportHeader, lines: readonly Line[]): void {
  downloadText(exportFileName(header.title, ".srt"), subtitleText(lines), SRT_TYPE);
  showToast("Экспорт .srt");
}
