// Waveform bars of the shown recording's track. A request waits 150 ms so that recordings only
// passed over cost nothing, carries an id unique within the page (the native side cancels by it),
// and only answers are kept, for the page's lifetime.
import { useEffect, useState } from "react";
import { bridge } from "../../bridge";
import type { WaveformTrack } from "../../bridge";

export const WAVEFORM_BARS = 160;
export const WAVEFORM_DELAY_MS = 150;

// Starts at the page-load time in ms times 1024 and is raised before each use, so no id is 0.
let lastRequestId = Date.now() * 1024;

export function nextWaveformRequestId(): number {
  lastRequestId += 1;
  return lastRequestId;
}

const cache = new Map<string, number[]>();

export function useWaveform(recordingId: number, track: WaveformTrack): { bars: number[] | null; loading: boolean } {
  const [bars, setBars] = useState<number[] | null>(null);
  const [loading, setLoading] = useState(false);

  useEffect(() => {
    if (!bridge.available()) {
      setBars(null);
      setLoading(false);
      return;
    }
    const key = `${recordingId}:${track}:${WAVEFORM_BARS}`;
    const cached = cache.get(key);
    if (cached) {
      setBars(cached);
      setLoading(false);
      return;
    }
    const requestId = nextWaveformRequestId();
    setBars(null);
    setLoading(true);
    let current = true;
    let called = false;
    const timer = setTimeout(() => {
      called = true;
      bridge.getRecordingWaveform(recordingId, track, WAVEFORM_BARS, requestId).then(
        (answer) => {
          if (!current) return;
          cache.set(key, answer);
          setBars(answer);
          setLoading(false);
        },
        () => {
          if (!current) return;
          setBars(null);
          setLoading(false);
        },
      );
    }, WAVEFORM_DELAY_MS);
    return () => {
      current = false;
      if (!called) clearTimeout(timer);
      else bridge.cancelRecordingWaveform(requestId).catch(() => {});
    };
  }, [recordingId, track]);

  return { bars, loading };
}
