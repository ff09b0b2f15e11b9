// Placeholders until the transcript and report modules land: plain forms of what the detail calls.
import type { RefObject } from "react";
import type { AnalysisView, TranscriptSegment } from "../../bridge";
import { formatDuration } from "../../bridge";
import { showToast } from "../../ui/toast";
import type { SpeakerBand } from "./WaveformBar";

export type SpeakerFilter = "all" | "me" | "them";

export function isMeSpeaker(tag: string): boolean {
  const t = tag.toLowerCase();
  return t === "me" || t.startsWith("me-") || t.includes("mic");
}

export function speakerLabel(tag: string): string {
  if (isMeSpeaker(tag)) return "Я";
  const m = /^them-(\d+)$/i.exec(tag);
  if (m) return Number(m[1]) === 0 ? "Собеседник" : `Собеседник ${Number(m[1]) + 1}`;
  return tag.toLowerCase().startsWith("them") ? "Собеседник" : tag;
}

export function transcriptLineText(s: TranscriptSegment): string {
  return `[${formatDuration(s.t_start_ms)}] ${speakerLabel(s.speaker)}: ${s.text}`;
}

export function searchableLines(segments: readonly TranscriptSegment[]): TranscriptSegment[] {
  return [...segments];
}

export function filterTranscript(segments: readonly TranscriptSegment[], filter: SpeakerFilter, search: string): TranscriptSegment[] {
  const q = search.trim().toLowerCase();
  return segments.filter((s) => {
    const me = isMeSpeaker(s.speaker);
    if (filter === "me" && !me) return false;
    if (filter === "them" && me) return false;
    return q === "" || s.text.toLowerCase().includes(q) || speakerLabel(s.speaker).toLowerCase().includes(q);
  });
}

export function activeLineIndex(lines: readonly TranscriptSegment[], positionMs: number): number {
  let found = -1;
  for (let i = 0; i < lines.length && lines[i].t_start_ms <= positionMs; i++) found = i;
  return found;
}

export function TranscriptList({
  lines,
  activeIndex,
  onPlayLine,
}: {
  lines: readonly TranscriptSegment[];
  activeIndex: number;
  onPlayLine(segment: TranscriptSegment): void;
  scrollRef?: RefObject<HTMLElement | null>;
}) {
  return (
    <div className="transcript-list">
      {lines.map((s, i) => (
        <div key={s.id} data-active={i === activeIndex ? "true" : undefined}>
          <button type="button" onClick={() => onPlayLine(s)}>
            {transcriptLineText(s)}
          </button>
        </div>
      ))}
    </div>
  );
}

export type CopyForm = "time" | "line" | "text";

export async function copySegment(s: TranscriptSegment, form: CopyForm): Promise<void> {
  const text = form === "time" ? formatDuration(s.t_start_ms) : form === "line" ? transcriptLineText(s) : s.text;
  try {
    await navigator.clipboard.writeText(text);
    showToast(form === "time" ? "Таймкод скопирован" : "Скопировано");
  } catch {
    showToast("Не удалось скопировать");
  }
}

export interface ExportHeader {
  title: string;
  when: string;
  durationMs: number | null;
}

export async function copyWholeTranscript(_header: ExportHeader, _lines: readonly TranscriptSegment[]): Promise<void> {
  showToast("Транскрипт в буфере");
}

export function downloadTranscriptTxt(_header: ExportHeader, _lines: readonly TranscriptSegment[]): void {
  showToast("Экспорт .txt");
}

export function downloadTranscriptSrt(_header: ExportHeader, _lines: readonly TranscriptSegment[]): void {
  showToast("Экспорт .srt");
}

export interface SpeakerStat {
  key: string;
  label: string;
  ms: number;
  pct: number;
  me: boolean;
}

export function speakerStats(segments: readonly TranscriptSegment[]): SpeakerStat[] {
  const map = new Map<string, SpeakerStat>();
  for (const s of segments) {
    const len = s.t_end_ms - s.t_start_ms;
    if (len <= 0) continue;
    const me = isMeSpeaker(s.speaker);
    const key = me ? "me" : s.speaker.toLowerCase();
    const e = map.get(key) ?? { key, label: speakerLabel(s.speaker), ms: 0, pct: 0, me };
    e.ms += len;
    map.set(key, e);
  }
  const list = [...map.values()];
  const total = list.reduce((a, e) => a + e.ms, 0);
  if (total === 0) return [];
  for (const e of list) e.pct = Math.round((e.ms / total) * 1000) / 10;
  return list.sort((a, b) => b.ms - a.ms);
}

export interface SpeechRun {
  tStart: number;
  tEnd: number;
  me: boolean;
  speaker: string;
}

export function buildSpeechRuns(segments: readonly TranscriptSegment[], cells: number, durationMs: number): SpeechRun[] {
  if (durationMs <= 0 || cells <= 0) return [];
  return segments.map((s) => ({ tStart: s.t_start_ms, tEnd: s.t_end_ms, me: isMeSpeaker(s.speaker), speaker: s.speaker }));
}

export function speakerBands(runs: SpeechRun[], durationMs: number): SpeakerBand[] {
  if (durationMs <= 0) return [];
  return runs.map((r) => ({ startPct: r.tStart / durationMs, endPct: r.tEnd / durationMs, me: r.me }));
}

export function SpeakerStatsPanel({ stats }: { stats: SpeakerStat[]; runs: SpeechRun[]; durationMs: number; onSeekMs(ms: number): void }) {
  return (
    <div className="speaker-stats">
      <h3>Кто говорил</h3>
      {stats.map((s) => (
        <p key={s.key}>
          {s.label} {s.pct}%
        </p>
      ))}
    </div>
  );
}

export function parseReportJson(text: string | null | undefined): unknown {
  if (text === null || text === undefined || text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export const TemplateLabels: Record<string, string> = {
  sale: "Продажа",
  standup: "Планёрка",
  interview: "Собеседование",
  consult: "Консультация",
  english_lesson: "Урок английского",
};

export function templateLabel(key: string): string {
  return Object.hasOwn(TemplateLabels, key) ? TemplateLabels[key] : key;
}

export function ReportCards({ report, templateKey }: { report: unknown; templateKey: string | null | undefined; analysis: Pick<AnalysisView, "commitments"> }) {
  const summary = report && typeof report === "object" ? (report as { summary?: unknown }).summary : undefined;
  return (
    <div className="report-cards" data-template={templateKey ?? ""}>
      {typeof summary === "string" ? <p>{summary}</p> : null}
    </div>
  );
}
