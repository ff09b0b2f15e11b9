// One line of the transcript: its time code, the speech bubble that plays from it, and two copy
// buttons shown while the pointer or the focus is on the line.
import { memo, type ReactNode } from "react";
import { formatDuration } from "../../../bridge/helpers";
import type { TranscriptSegment } from "../../../bridge/records";
import { copySegment, type CopyForm } from "./copy";
import { isMeSpeaker, speakerLabel } from "./speakers";

export interface TranscriptLineProps {
  segment: TranscriptSegment;
  active: boolean;
  onPlay: (segment: TranscriptSegment) => void;
}

function CopyIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <rect x="5" y="5" width="8.5" height="8.5" rx="1.5" fill="none" stroke="currentColor" strokeWidth="1.4" />
      <path d="M10.5 3.2V3a1.5 1.5 0 0 0-1.5-1.5H3A1.5 1.5 0 0 0 1.5 3v6A1.5 1.5 0 0 0 3 10.5h.2" fill="none" stroke="currentColor" strokeWidth="1.4" />
    </svg>
  );
}

function TextIcon() {
  return (
    <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M3 3.5h10M8 3.5V13M5.5 13h5" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </svg>
  );
}

// Its click copies and does not reach the line.
function CopyButton({ segment, form, label, icon }: { segment: TranscriptSegment; form: CopyForm; label: string; icon: ReactNode }) {
  return (
    <button
      type="button"
      className="transcript-action"
      title={label}
      aria-label={label}
      onClick={(e) => {
        e.stopPropagation();
        void copySegment(segment, form);
      }}
    >
      {icon}
    </button>
  );
}

function Line({ segment, active, onPlay }: TranscriptLineProps) {
  const me = isMeSpeaker(segment.speaker);
  const time = formatDuration(segment.t_start_ms);
  return (
    <div className={`transcript-line${active ? " is-active" : ""}${me ? " is-me" : " is-them"}`} data-active={active || undefined}>
      <button type="button" className="transcript-time font-mono" title="Копировать таймкод" onClick={() => void copySegment(segment, "time")}>
        {time}
      </button>
      <button type="button" className="transcript-bubble" onClick={() => onPlay(segment)}>
        <span className="transcript-speaker">{speakerLabel(segment.speaker)}</span>
        <span className="transcript-text">{segment.text}</span>
      </button>
      <span className="transcript-actions">
        <CopyButton segment={segment} form="line" label="Копировать реплику" icon={<CopyIcon />} />
        <CopyButton segment={segment} form="text" label="Только текст" icon={<TextIcon />} />
      </span>
    </div>
  );
}

// Drawn again only when its segment or its active state changes (the list hands it a stable onPlay).
export const TranscriptLine = memo(Line, (a, b) => a.segment === b.segment && a.active === b.active);
