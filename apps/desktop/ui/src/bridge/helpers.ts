// Display helpers every view shares, so durations, times, sizes and labels read the same everywhere.
import type { CaptureSource, Recording } from "./records";

const two = (n: number) => String(n).padStart(2, "0");

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "—";
  const s = Math.floor(ms / 1000 + 0.5);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

function sameDate(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// Local time; today and yesterday by full calendar date (so a year ago today is neither).
export function formatWhen(startedAt: string, now: Date = new Date()): string {
  const t = new Date(startedAt);
  const clock = `${two(t.getHours())}:${two(t.getMinutes())}`;
  if (sameDate(t, now)) return `Сегодня, ${clock}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 12);
  if (sameDate(t, yesterday)) return `Вчера, ${clock}`;
  return `${two(t.getDate())}.${two(t.getMonth() + 1)}, ${clock}`;
}

const BYTE_UNITS = ["Б", "КБ", "МБ", "ГБ", "ТБ"];

export function formatBytes(bytes: number | null | undefined): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes <= 0) return "—";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${shown} ${BYTE_UNITS[unit]}`;
}

export function recordingTitle(r: Pick<Recording, "window_title" | "source_app" | "started_at_utc">): string {
  if (r.window_title) return r.window_title;
  if (r.source_app) return r.source_app;
  return "Запись от " + formatWhen(r.started_at_utc);
}

export function recordingTag(id: number): string {
  return `tag-${(((id % 4) + 4) % 4) + 1}`;
}

export function captureLabel(kind: string, sourceId: string | null | undefined, sources: CaptureSource[]): string {
  if (kind === "none") return "Только звук";
  const source = sources.find((s) => s.id === sourceId);
  if (source) return source.label;
  return kind === "screen" ? "Экран" : "Окно";
}

export const PROCESSING_STATUSES: readonly string[] = ["transcribing", "transcribed", "analyzing", "analyzed"];

export function isProcessing(status: string): boolean {
  return PROCESSING_STATUSES.includes(status);
}

export const PROCESSABLE_STATUSES: readonly string[] = ["finalized", "error", "ready"];

const STAGE_LABELS: Record<string, string> = {
  classifying: "Определяю тип звонка",
  reporting: "Пишу отчёт",
  analyzing: "Анализирую",
  ready: "Готово",
  transcribing: "Распознаю речь",
};

export function stageLabel(stage: string, percent: number): string {
  const label = Object.hasOwn(STAGE_LABELS, stage) ? STAGE_LABELS[stage] : "Обрабатываю";
  return `${label}… ${percent}%`;
}
