// The command palette (entries and search follow).
import type { RecentRecording } from "../app/recordings";
import type { View } from "../app/keys";

export interface CommandPaletteProps {
  open: boolean;
  recording: boolean;
  recordingTransition: "starting" | "stopping" | null;
  recentRecordings: RecentRecording[];
  onOpenChange(open: boolean): void;
  onToggleRecording(): void;
  onNavigate(view: View): void;
  onOpenRecording(id: number): void;
}

export function CommandPalette({ open }: CommandPaletteProps) {
  if (!open) return null;
  return <div className="command-palette-backdrop" role="dialog" aria-label="Палитра команд" />;
}
