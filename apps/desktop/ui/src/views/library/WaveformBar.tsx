// Placeholder until the waveform bar lands: the same properties, a plain slider without drawing.
export interface SpeakerBand {
  startPct: number;
  endPct: number;
  me: boolean;
}

export interface WaveformBarProps {
  peaks: number[] | null | undefined;
  loading?: boolean;
  currentMs: number;
  durationMs: number;
  onSeekMs(ms: number): void;
  speakerBands?: SpeakerBand[] | null;
  height?: number;
}

export function WaveformBar({ peaks, loading = false, currentMs, durationMs, onSeekMs, height = 56 }: WaveformBarProps) {
  const title = loading ? "Строю волну..." : peaks ? "Клик = перемотка" : "Волна недоступна, клик = перемотка";
  return (
    <div
      role="slider"
      tabIndex={0}
      aria-label="Волна / позиция"
      aria-valuemin={0}
      aria-valuemax={durationMs}
      aria-valuenow={currentMs}
      title={title}
      data-peaks={peaks ? peaks.length : 0}
      style={{ height, position: "relative" }}
      onClick={(e) => {
        if (durationMs <= 0) return;
        const box = e.currentTarget.getBoundingClientRect();
        const f = Math.min(1, Math.max(0, (e.clientX - box.left) / box.width));
        onSeekMs(Math.round(f * durationMs));
      }}
    />
  );
}
