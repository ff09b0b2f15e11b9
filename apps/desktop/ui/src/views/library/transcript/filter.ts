// The transcript's speaker filter and search, and the line that is playing.
import type { TranscriptSegment } from "../../../bridge/records";
import { isMeSpeaker, speakerLabel } from "./speakers";

export type SpeakerFilter = "all" | "me" | "them";

// A segment with its lower-cased text and label, computed once per transcript rather than per
// keystroke.
export interface SearchableLine {
  segment: TranscriptSegment;
  me: boolean;
  text: string;
  label: string;
}

export function searchableLines(segments: readonly TranscriptSegment[]): SearchableLine[] {
  return segments.map((segment) => ({
    segment,
    me: isMeSpeaker(segment.speaker),
    text: segment.text.toLowerCase(),
    label: speakerLabel(segment.speaker).toLowerCase(),
  }));
}

export function filterTranscript(
  lines: readonly SearchableLine[],
  filter: SpeakerFilter,
  search: string,
): TranscriptSegment[] {
  const query = search.trim().toLowerCase();
  const shown: TranscriptSegment[] = [];
  for (const line of lines) {
    if (filter === "me" && !line.me) continue;
    if (filter === "them" && line.me) continue;
    if (query && !line.text.includes(query) && !line.label.includes(query)) continue;
    shown.push(line.segment);
  }
  return shown;
}

// The last line starting at or before the position (lines in ascending start order), or -1.
export function activeLineIndex(lines: readonly Pick<TranscriptSegment, "t_start_ms">[], positionMs: number): number {
  let lo = 0;
  let hi = lines.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].t_start_ms <= positionMs) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}
