// Speaker tags of the speech back ends ("me" or "them", with an optional "-N" speaker number)
// turned into the words the transcript shows.
import { formatDuration } from "../../../bridge/helpers";
import type { TranscriptSegment } from "../../../bridge/records";

export function isMeSpeaker(tag: string): boolean {
  const t = tag.toLowerCase();
  return t === "me" || t.startsWith("me-") || t.includes("mic");
}

const NUMBERED_THEM = /^them-(\d+)$/i;

export function speakerLabel(tag: string): string {
  if (isMeSpeaker(tag)) return "Я";
  const numbered = NUMBERED_THEM.exec(tag);
  if (numbered) {
    const n = Number(numbered[1]);
    return n === 0 ? "Собеседник" : `Собеседник ${n + 1}`;
  }
  if (tag.toLowerCase().startsWith("them")) return "Собеседник";
  return tag;
}

export function transcriptLineText(seg: Pick<TranscriptSegment, "speaker" | "t_start_ms" | "text">): string {
  return `[${formatDuration(seg.t_start_ms)}] ${speakerLabel(seg.speaker)}: ${seg.text}`;
}
