// Share of speech per speaker, and the speaker runs drawn under the waveform and as the
// conversation map.
import type { TranscriptSegment } from "../../../bridge/records";
import { isMeSpeaker, speakerLabel } from "./speakers";

export interface SpeakerStat {
  key: string;
  label: string;
  ms: number;
  pct: number;
  me: boolean;
}

export interface SpeechRun {
  tStart: number;
  tEnd: number;
  me: boolean;
  speaker: string;
}

export interface SpeakerBand {
  startPct: number;
  endPct: number;
  me: boolean;
}

type Seg = Pick<TranscriptSegment, "speaker" | "t_start_ms" | "t_end_ms">;

export function speakerStats(segments: readonly Seg[]): SpeakerStat[] {
  const entries = new Map<string, SpeakerStat>();
  let total = 0;
  for (const seg of segments) {
    const length = seg.t_end_ms - seg.t_start_ms;
    if (!(length > 0)) continue;
    const me = isMeSpeaker(seg.speaker);
    const key = me ? "me" : seg.speaker.toLowerCase();
    let entry = entries.get(key);
    if (!entry) {
      entry = { key, label: speakerLabel(seg.speaker), ms: 0, pct: 0, me };
      entries.set(key, entry);
    }
    entry.ms += length;
    total += length;
  }
  if (total === 0) return [];
  const list = [...entries.values()];
  for (const entry of list) entry.pct = Math.round((entry.ms / total) * 1000) / 10;
  // Array sort is stable: equal times keep the order of their first segment.
  return list.sort((a, b) => b.ms - a.ms);
}

export function totalSpeechMs(stats: readonly SpeakerStat[]): number {
  return stats.reduce((sum, s) => sum + s.ms, 0);
}

const UNSET = -1;

// Segments spread over `cells` equal cells of the duration; a later segment overwrites the cells
// it shares with an earlier one, equal neighbours merge and unset cells separate runs.
export function buildSpeechRuns(segments: readonly Seg[], cells: number, durationMs: number): SpeechRun[] {
  const D = durationMs;
  if (!(D > 0) || !(cells > 0) || segments.length === 0) return [];
  const intervals = segments
    .map((seg) => ({
      start: seg.t_start_ms,
      end: Math.max(seg.t_end_ms, seg.t_start_ms + 200),
      me: isMeSpeaker(seg.speaker),
    }))
    .sort((a, b) => a.start - b.start);
  const n = Math.max(1, Math.floor(cells));
  const cell = new Int8Array(n).fill(UNSET);
  for (const { start, end, me } of intervals) {
    if (end <= 0 || start >= D) continue;
    const first = Math.min(n - 1, Math.max(0, Math.floor((start / D) * n)));
    const last = Math.min(n, Math.max(first + 1, Math.ceil((end / D) * n)));
    cell.fill(me ? 1 : 0, first, last);
  }
  const runs: SpeechRun[] = [];
  let value = cell[0];
  let from = 0;
  for (let c = 1; c <= n; c += 1) {
    const next = c === n ? UNSET : cell[c];
    if (next === value) continue;
    if (value !== UNSET) {
      const me = value === 1;
      runs.push({ tStart: (from / n) * D, tEnd: (c / n) * D, me, speaker: me ? "me" : "them" });
    }
    value = next;
    from = c;
  }
  return runs;
}

export function speakerBands(runs: readonly SpeechRun[], durationMs: number): SpeakerBand[] {
  if (!(durationMs > 0)) return [];
  return runs.map((r) => ({ startPct: r.tStart / durationMs, endPct: r.tEnd / durationMs, me: r.me }));
}
