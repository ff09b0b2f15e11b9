export { isMeSpeaker, speakerLabel, transcriptLineText } from "./speakers";
export { searchableLines, filterTranscript, activeLineIndex } from "./filter";
export type { SearchableLine, SpeakerFilter } from "./filter";
export { copyText, copySegment, segmentCopyText } from "./copy";
export type { CopyForm } from "./copy";
export {
  transcriptText,
  subtitleText,
  subtitleTime,
  exportFileName,
  downloadText,
  copyWholeTranscript,
  downloadTranscriptTxt,
  downloadTranscriptSrt,
  TXT_TYPE,
  SRT_TYPE,
} from "./exports";
export type { ExportHeader } from "./exports";
export { speakerStats, totalSpeechMs, buildSpeechRuns, speakerBands } from "./speech";
export type { SpeakerStat, SpeechRun, SpeakerBand } from "./speech";
export { TranscriptList, ESTIMATED_LINE_PX, OVERSCAN_LINES } from "./TranscriptList";
export type { TranscriptListProps } from "./TranscriptList";
export { TranscriptLine } from "./TranscriptLine";
export type { TranscriptLineProps } from "./TranscriptLine";
export { SpeakerStatsPanel } from "./SpeakerStatsPanel";
export type { SpeakerStatsPanelProps } from "./SpeakerStatsPanel";
