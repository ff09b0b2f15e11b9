// Where the newest recording stands in its processing, and the one action that fits.
import type { ReactNode } from "react";
import { isProcessing, stageLabel, type Recording } from "../../bridge";

export const AFTER_PROCESSING = "Транскрипт и отчёт появятся после обработки записи";

export interface LatestRecordingStatusProps {
  recording: Recording;
  progress: { stage: string; percent: number } | null;
  onProcessRecording: (id: number) => void;
  onOpenReport: (id: number) => void;
}

export function LatestRecordingStatus({ recording, progress, onProcessRecording, onOpenReport }: LatestRecordingStatusProps) {
  const { id, status } = recording;
  const process = (label: string) => (
    <button type="button" className="status-action transition" onClick={() => onProcessRecording(id)}>
      {label}
    </button>
  );
  if (progress) return <StatusLine dot="sky" text={stageLabel(progress.stage, progress.percent)} />;
  if (isProcessing(status)) return <StatusLine dot="sky" text="Обрабатываю запись…" />;
  if (status === "ready") {
    return (
      <StatusLine text="Отчёт готов" tone="ready">
        <button type="button" className="status-action transition" onClick={() => onOpenReport(id)}>
          Открыть отчёт
        </button>
      </StatusLine>
    );
  }
  if (status === "error" && recording.analysis_error) {
    return (
      <StatusLine text="Ошибка обработки" tone="error" title={recording.analysis_error}>
        {process("Переобработать")}
      </StatusLine>
    );
  }
  if (status === "finalized" || status === "error") return <StatusLine text={AFTER_PROCESSING}>{process("Обработать")}</StatusLine>;
  return <StatusLine text={AFTER_PROCESSING} />;
}

export interface StatusLineProps {
  text: string;
  dot?: "sky" | "primary";
  tone?: "ready" | "error";
  title?: string;
  detail?: string;
  children?: ReactNode;
}

export function StatusLine({ text, dot, tone, title, detail, children }: StatusLineProps) {
  return (
    <div className="status-line" data-tone={tone}>
      {dot && <span className={`status-dot is-${dot} animate-pulse`} aria-hidden="true" />}
      <div className="status-texts">
        <span className="status-text" title={title}>
          {text}
        </span>
        {detail && <span className="status-detail">{detail}</span>}
      </div>
      {children}
    </div>
  );
}
