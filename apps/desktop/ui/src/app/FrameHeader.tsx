// The header over the main area: what the view shows (kicker and heading) and, on the right, the
// palette button, the recording's timer and the theme switch.
import { memo } from "react";
import { recordingTitle } from "../bridge";
import type { Recording } from "../bridge";
import { ThemeToggle } from "../ui/theme";
import { ElapsedTimer } from "./ElapsedTimer";
import type { View } from "./keys";

export interface FrameHeaderProps {
  view: View;
  recordingId: number | null;
  recordingStartedAt: number | null;
  newest: Recording | undefined;
  onOpenPalette(): void;
}

export function headerTexts(view: View, recordingId: number | null, newest: Recording | undefined): [string, string] {
  if (view === "library") return ["Библиотека", "Все записи"];
  if (view === "settings") return ["Настройки", "Настройки"];
  if (recordingId !== null) return ["Идёт запись", "Запись #" + recordingId];
  return ["Готов", newest ? recordingTitle(newest) : "Готов к записи"];
}

export function PaletteButton({ onOpen }: { onOpen(): void }) {
  return (
    <button
      type="button"
      className="command-hint-button"
      aria-label="Открыть палитру команд"
      title="Палитра команд"
      aria-keyshortcuts="Control+K Meta+K"
      onClick={onOpen}
    >
      <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
        <circle cx="7" cy="7" r="4.5" />
        <path d="M10.5 10.5 14 14" strokeLinecap="round" />
      </svg>
      <span>Команды</span>
      <kbd className="key-hint">Ctrl K</kbd>
    </button>
  );
}

function FrameHeaderImpl({ view, recordingId, recordingStartedAt, newest, onOpenPalette }: FrameHeaderProps) {
  const [kicker, heading] = headerTexts(view, recordingId, newest);
  const live = view === "record" && recordingId !== null;
  return (
    <header className="app-header">
      <div className="app-header-titles">
        <div className="app-header-kicker">
          {live && <span className="header-live-dot animate-pulse" aria-hidden="true" />}
          <span>{kicker}</span>
        </div>
        <h1 className="app-header-heading">{heading}</h1>
      </div>
      <div className="app-header-actions">
        <PaletteButton onOpen={onOpenPalette} />
        {recordingId !== null && <ElapsedTimer startedAt={recordingStartedAt} />}
        <ThemeToggle />
      </div>
    </header>
  );
}

export const FrameHeader = memo(FrameHeaderImpl);
