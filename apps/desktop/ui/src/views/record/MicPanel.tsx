// Microphone choice and its live level. The level is written straight into the elements, so the
// meter's events never re-render the view.
import { useEffect, useRef, useState } from "react";
import { bridge, holdSubscription, type AudioDevice } from "../../bridge";
import { meterCaption, meterColor, shownLevel, smoothLevel } from "./meter";
import { PreviewSerializer } from "./PreviewSerializer";
import { onVisibleAndFocusedChange, visibleAndFocused } from "./visibility";

export interface MicPanelProps {
  mics: AudioDevice[];
  micId: string | null;
  onSelect: (id: string) => void;
  available: boolean;
}

export function MicPanel({ mics, micId, onSelect, available }: MicPanelProps) {
  const [token] = useState(() => Symbol("mic-monitor"));
  const level = useRef(0);
  const lastWish = useRef<boolean | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  const meter = useRef<HTMLDivElement>(null);
  const caption = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const show = () => {
      const shown = shownLevel(level.current);
      if (bar.current) {
        bar.current.style.width = `${shown}%`;
        bar.current.style.background = meterColor(shown);
      }
      meter.current?.setAttribute("aria-valuenow", String(shown));
      if (caption.current) caption.current.textContent = meterCaption(shown);
    };
    const reset = () => {
      level.current = 0;
      show();
    };
    let disposed = false;
    const unsubscribe = available
      ? holdSubscription(
          bridge.onMicLevel(({ level: value }) => {
            if (disposed || !visibleAndFocused()) return;
            level.current = smoothLevel(level.current, value);
            show();
          }),
        )
      : () => {};
    const evaluate = () => {
      const wish = available && visibleAndFocused();
      if (wish !== lastWish.current) {
        lastWish.current = wish;
        PreviewSerializer.requestMicLevel(token, wish);
      }
      if (!wish) reset();
    };
    evaluate();
    const stopWatching = onVisibleAndFocusedChange(evaluate);
    return () => {
      disposed = true;
      stopWatching();
      unsubscribe();
      lastWish.current = null;
      PreviewSerializer.releaseMicLevel(token);
      reset();
    };
  }, [available, micId, token]);

  const noDevices = mics.length === 0;
  return (
    <section className={"mic-panel" + (available ? "" : " is-unavailable")}>
      <div className="mic-panel-field">
        <span className="kicker" aria-hidden="true">
          Микрофон
        </span>
        <select
          className="mic-select"
          aria-label="Микрофон"
          value={noDevices ? "" : micId ?? ""}
          disabled={!available || noDevices}
          onChange={(e) => onSelect(e.target.value)}
        >
          {noDevices ? (
            <option value="">Нет устройств</option>
          ) : (
            mics.map((m) => (
              <option key={m.id} value={m.id}>
                {m.is_default ? `${m.name} (по умолчанию)` : m.name}
              </option>
            ))
          )}
        </select>
      </div>
      <div className="mic-meter-row">
        <div
          ref={meter}
          className="mic-meter"
          role="meter"
          aria-label="Уровень микрофона"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={0}
        >
          <div ref={bar} className="mic-meter-bar" style={{ width: "0%" }} />
        </div>
        <span ref={caption} className="mic-meter-caption">
          Скажите что-нибудь
        </span>
      </div>
    </section>
  );
}
