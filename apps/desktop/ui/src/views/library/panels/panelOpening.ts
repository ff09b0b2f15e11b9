// What opening either delivery panel does alike: refused outside the shell, the panels it replaces
// closed, shown loading while its lists load, closed again when loading fails.
import { useCallback, useState, type MutableRefObject } from "react";
import { bridge } from "../../../bridge";
import { showToast } from "../../../ui/toast";
import { useAlive } from "../../settings/lifecycle";

export interface PanelOpening {
  open: boolean;
  loading: boolean;
  shown: MutableRefObject<boolean>;
  setOpen(open: boolean): void;
  // load runs with the panel open and loading; it checks `shown` after each await.
  show(beforeOpen: () => void, load: () => Promise<void>): Promise<void>;
}

export function usePanelOpening(): PanelOpening {
  const [open, setOpen] = useState(false);
  const [loading, setLoading] = useState(false);
  const shown = useAlive();
  const show = useCallback(
    async (beforeOpen: () => void, load: () => Promise<void>) => {
      if (!bridge.available()) {
        showToast("Только в приложении");
        return;
      }
      beforeOpen();
      setOpen(true);
      setLoading(true);
      try {
        await load();
      } catch (err) {
        if (!shown.current) return;
        showToast(String(err));
        setOpen(false);
      } finally {
        if (shown.current) setLoading(false);
      }
    },
    [shown],
  );
  return { open, loading, shown, setOpen, show };
}
