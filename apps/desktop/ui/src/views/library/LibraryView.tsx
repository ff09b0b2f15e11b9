// Placeholder until the library lands: takes the view's properties, draws a marker.
import type { Recording } from "../../bridge";

export interface LibraryViewProps {
  items: { id: number; title: string }[];
  rows: Recording[];
  selectedId: number | null;
  initialDetailTab: "transcript" | "report" | "stats";
  onSelect(id: number): void;
  onReveal(id: number): void;
  onRevealDeliverable(id: number): void;
  onBuildDeliverable(id: number): void;
  onProcessRecording(id: number): void;
}

export function LibraryView(_props: LibraryViewProps) {
  return <section className="view-placeholder" />;
}
