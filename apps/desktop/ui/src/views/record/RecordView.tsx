// Placeholder until the record view lands: takes the view's properties, draws a marker.
import type { CaptureSource, Recording } from "../../bridge";

export interface RecordViewProps {
  recording: boolean;
  recordingTransition: "starting" | "stopping" | null;
  onToggle(): void;
  callTitle: string;
  onCallTitleChange(title: string): void;
  captureKind: string;
  captureSourceId: string | null;
  captureSources: CaptureSource[];
  capturesAvailable: boolean;
  onSelectCapture(kind: string, sourceId: string | null): void;
  onRefreshSources(): Promise<CaptureSource[]>;
  latestRecording?: Recording;
  latestProgress: { stage: string; percent: number } | null;
  onProcessRecording(id: number): void;
  onOpenReport(id: number): void;
}

export function RecordView(_props: RecordViewProps) {
  return <section className="view-placeholder" />;
}
