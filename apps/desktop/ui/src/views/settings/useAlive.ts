// True while the component is shown: every awaited step checks it before touching state.
import { useEffect, useRef } from "react";

export function useAlive() {
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

export const errorText = (e: unknown): string => String(e);
