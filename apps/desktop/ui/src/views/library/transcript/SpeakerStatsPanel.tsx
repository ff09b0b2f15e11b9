// The share-of-speech tab: who spoke how long, and the map of the conversation.
import type { MouseEvent } from "react";
import { formatDuration } from "../../../bridge/helpers";
import { totalSpeechMs, type SpeakerStat, type SpeechRun } from "./speech";

export interface SpeakerStatsPanelProps {
  stats: readonly SpeakerStat[];
  runs: readonly SpeechRun[];
  durationMs: number;
  onSeekMs: (ms: number) => void;
}

export function SpeakerStatsPanel({ stats, runs, durationMs, onSeekMs }: SpeakerStatsPanelProps) {
  const D = durationMs;
  const total = totalSpeechMs(stats);
  const onMapClick = (e: MouseEvent<HTMLDivElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const f = rect.width > 0 ? Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width)) : 0;
    onSeekMs(Math.round(f * D));
  };
  return (
    <div className="speaker-stats">
      <h3 className="speaker-stats-heading">Кто говорил</h3>
      <ul className="speaker-stats-list">
        {stats.map((s) => (
          <li key={s.key} className={s.me ? "speaker-stat is-me" : "speaker-stat is-them"}>
            <div className="speaker-stat-row">
              <span className="speaker-stat-label">{s.label}</span>
              <span className="speaker-stat-share font-mono">{`${s.pct}% · ${formatDuration(s.ms)}`}</span>
            </div>
            <div className="speaker-stat-track">
              <div className="speaker-stat-fill" style={{ width: `${Math.min(100, s.pct)}%` }} />
            </div>
          </li>
        ))}
      </ul>
      {total > 0 && (
        <p className="speaker-stats-total">
          {"Суммарно речи: " + formatDuration(total) + (D > 0 ? ` из ${formatDuration(D)} записи` : "")}
        </p>
      )}
      {D > 0 && runs.length > 0 && (
        <>
          <h3 className="speaker-stats-heading">Карта разговора</h3>
          <div className="speech-map" title="Клик — перемотать" onClick={onMapClick}>
            {runs.map((r, i) => (
              <div
                key={i}
                className={r.me ? "speech-run is-me" : "speech-run is-them"}
                style={{
                  left: `${(r.tStart / D) * 100}%`,
                  width: `${Math.max(0.15, ((r.tEnd - r.tStart) / D) * 100)}%`,
                }}
              />
            ))}
          </div>
          <div className="speech-legend">
            <span className="speech-legend-item">
              <span className="speech-swatch is-me" />Я
            </span>
            <span className="speech-legend-item">
              <span className="speech-swatch is-them" />Они
            </span>
          </div>
        </>
      )}
    </div>
  );
}
