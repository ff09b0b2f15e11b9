// The mark at the right of a library row: running analysis first, then the finished report, then an
// analysis error, then a processing status; the first that applies is the only one shown.
import { isProcessing, stageLabel } from "../../bridge";
import type { StageProgress } from "./LibraryView";

export interface StatusBadgeProps {
  status: string;
  analysisError: string | null;
  progress: StageProgress | null | undefined;
}

export function StatusBadge({ status, analysisError, progress }: StatusBadgeProps) {
  if (progress) {
    return (
      <span className="status-badge is-progress font-mono" data-badge="progress" title={stageLabel(progress.stage, progress.percent)}>
        <span className="status-dot animate-pulse" aria-hidden="true" />
        {progress.percent}%
      </span>
    );
  }
  if (status === "ready") {
    return (
      <span className="status-badge is-ready" data-badge="ready" title="Отчёт готов" aria-label="Отчёт готов">
        <svg viewBox="0 0 16 16" width="14" height="14" fill="none" aria-hidden="true">
          <circle cx="8" cy="8" r="6.5" stroke="currentColor" strokeWidth="1.4" />
          <path d="M5 8.2l2 2 4-4.4" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      </span>
    );
  }
  if (analysisError) {
    return (
      <span className="status-badge is-error" data-badge="error" title={analysisError} aria-label={analysisError}>
        <svg viewBox="0 0 16 16" width="14" height="14" fill="none" aria-hidden="true">
          <path d="M8 2l6.5 11.5h-13z" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" />
          <path d="M8 6.5v3.2M8 11.6v.2" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
        </svg>
      </span>
    );
  }
  if (isProcessing(status)) {
    return (
      <span className="status-badge is-processing" data-badge="processing" title="Идёт обработка" aria-label="Идёт обработка">
        <span className="status-dot animate-pulse" aria-hidden="true" />
      </span>
    );
  }
  return null;
}
