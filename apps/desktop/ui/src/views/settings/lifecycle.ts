// What every section of the settings view does alike: it checks after each await that it is still
// shown, loads its copy once at mount, and runs a button's command with a busy flag and the failure
// as a toast.
import { useEffect, useRef, useState, type Dispatch, type MutableRefObject, type SetStateAction } from "react";
import { bridge } from "../../bridge";
import { showToast } from "../../ui/toast";

export const errorText = (e: unknown): string => String(e);

// True while the component is shown.
export function useAlive(): MutableRefObject<boolean> {
  const alive = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}

// A copy loaded at mount inside the shell; "loaded" only after a successful load, so a failed one
// leaves the section's save disabled.
export function useLoadedCopy<T>(load: () => Promise<T>, initial: T): [T, Dispatch<SetStateAction<T>>, boolean] {
  const alive = useAlive();
  const [value, setValue] = useState<T>(initial);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    if (!bridge.available()) return;
    load().then(
      (v) => {
        if (!alive.current) return;
        setValue(v);
        setLoaded(true);
      },
      () => {},
    );
    // Loaded once, at mount.
  }, []);
  return [value, setValue, loaded];
}

// Runs a button's command: busy while it runs; a failure shows its text as a toast.
export async function runBusy(
  alive: MutableRefObject<boolean>,
  setBusy: (busy: boolean) => void,
  body: () => Promise<void>,
): Promise<void> {
  setBusy(true);
  try {
    await body();
  } catch (e) {
    if (alive.current) showToast(errorText(e));
  } finally {
    if (alive.current) setBusy(false);
  }
}
