// Mounts the library view in the served page with a small host in place of the frame: the list of
// recordings from list_recordings (again after "analysis-done"), the selection and the opening tab.
// The actions it is asked for are kept in window.__LIBHOST__.actions.
import { useCallback, useEffect, useMemo, useState } from "react";
import { createRoot } from "react-dom/client";
import { bridge, holdSubscription } from "../../src/bridge";
import { libraryItems } from "../../src/app/recordings";
import type { Recording } from "../../src/bridge";
import { showToast, ToastStack } from "../../src/ui/toast";
import { LibraryView, type DetailTab, type LibraryItem, type StageProgress } from "../../src/views/library/LibraryView";

const actions: string[] = [];
(window as unknown as { __LIBHOST__: { actions: string[] } }).__LIBHOST__ = { actions };

function Host() {
  const [rows, setRows] = useState<Recording[]>([]);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [tab, setTab] = useState<DetailTab>("transcript");
  const [progress, setProgress] = useState<Record<number, StageProgress>>({});

  const reload = useCallback(async () => {
    const list = await bridge.listRecordings();
    setRows(list);
  }, []);
  useEffect(() => {
    void reload();
    const offProgress = holdSubscription(
      bridge.onAnalysisProgress((p) => setProgress((map) => ({ ...map, [p.recording_id]: { stage: p.stage, percent: p.percent } }))),
    );
    const offDone = holdSubscription(
      bridge.onAnalysisDone((d) => {
        setProgress((map) => {
          const next = { ...map };
          delete next[d.recording_id];
          return next;
        });
        void reload();
      }),
    );
    return () => {
      offProgress();
      offDone();
    };
  }, [reload]);

  const items: LibraryItem[] = useMemo(
    () => libraryItems(rows, new Map(Object.entries(progress).map(([id, p]) => [Number(id), p]))),
    [rows, progress],
  );
  const onSelect = useCallback((id: number) => {
    setTab("transcript");
    setSelectedId(id);
  }, []);
  const action = (name: string) => (id: number) => {
    actions.push(`${name}:${id}`);
    if (name === "process") showToast("Обработка запущена");
  };

  return (
    <div className="app-view" data-view="library" style={{ height: "100vh" }}>
      <LibraryView
        items={items}
        rows={rows}
        selectedId={selectedId}
        initialDetailTab={tab}
        onSelect={onSelect}
        onReveal={action("reveal")}
        onRevealDeliverable={action("revealDeliverable")}
        onBuildDeliverable={action("build")}
        onProcessRecording={action("process")}
      />
      <ToastStack />
    </div>
  );
}

const root = document.getElementById("root");
if (root) root.style.display = "none";
const mount = document.createElement("div");
mount.id = "library-host";
mount.style.height = "100vh";
document.body.appendChild(mount);
createRoot(mount).render(<Host />);
