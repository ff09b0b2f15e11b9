// The running recording's time since this page started it; "--:--:--" for one found by polling.
import { useEffect, useState } from "react";

const two = (n: number) => String(n).padStart(2, "0");

export function formatElapsed(startedAt: number | null, now: number): string {
  if (startedAt === null) return "--:--:--";
  const s = Math.max(0, Math.floor((now - startedAt) / 1000));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
}

export function ElapsedTimer({ startedAt }: { startedAt: number | null }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (startedAt === null) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [startedAt]);
  return (
    <span className="recording-timer font-mono" role="timer" aria-label="Время записи">
      {formatElapsed(startedAt, now)}
    </span>
  );
}
