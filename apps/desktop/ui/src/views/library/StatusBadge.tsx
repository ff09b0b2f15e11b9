// The mark at the right of a library row: running analysis first, then the finished report, then an
// analysis error, then a processing status; the first that applies is the only one shown. One
// element each: the dots and icons are drawn by the sheet (library.css), since the list holds a
// badge per recording and every element of a row costs style work in the real window.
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
        {progress.percent}%
      </span>
    );
  }
  if (status === "ready") {
    return <span className="status-badge is-ready" data-badge="ready" title="Отчёт готов" aria-label="Отчёт готов" />;
  }
  if (analysisError) {
    return <span className="status-badge is-error" data-badge="error" title={analysisError} aria-label={analysisError} />;
  }
  if (isProcessing(status)) {
    return <span className="status-badge is-processing" data-badge="processing" title="Идёт обработка" aria-label="Идёт обработка" />;
  }
  return null;
}
