// The page's root: decides between the loading screen, the sign-in gate and the frame with its
// three views, and owns what more than one view needs (the recording, the list of recordings, the
// capture choice, the analysis progress, the account, the library selection, the palette).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { PointerEvent as ReactPointerEvent } from "react";
import { bridge, holdSubscription } from "../bridge";
import type { AccountSnapshot, CaptureSource, Recording } from "../bridge";
import { CommandPalette } from "../palette/CommandPalette";
import { useAccent } from "../ui/accent";
import { MainBackdrop } from "../ui/backdrop";
import { showToast, ToastStack } from "../ui/toast";
import { LibraryView } from "../views/library/LibraryView";
import { RecordView } from "../views/record/RecordView";
import { SettingsView } from "../views/settings/SettingsView";
import { FrameHeader } from "./FrameHeader";
import { handleGlobalKey, type View } from "./keys";
import { LoginGate } from "./LoginGate";
import { NavigationRail } from "./NavigationRail";
import { libraryItems, recentRecordings, sameRecordings, type LibraryItem, type StageProgress } from "./recordings";

export type SignInState = "checking" | "signedOut" | "signedIn";
export type RecordingTransition = "starting" | "stopping" | null;
export type DetailTab = "transcript" | "report";

export const STATE_POLL_MS = 2000;
export const LIST_POLL_MS = 10_000;

// Failure texts of "refresh_account" that mean the stored session is gone.
const SIGNED_OUT_MARKS = ["истекл", "401", "войдите"];

const NO_RECORDINGS: Recording[] = [];
const NO_SOURCES: CaptureSource[] = [];

// A test installs this object to see how often the recording list changes identity and what the
// frame hands the library.
interface FrameProbe {
  listChanges: number;
  items?: LibraryItem[];
  detailTab?: DetailTab;
  selectedId?: number | null;
}
const probe = () => (globalThis as { __BRINDLE_PROBE__?: FrameProbe }).__BRINDLE_PROBE__;

// A command the user asked for: its failure is shown as a toast, and so is `started` on success.
function toastOutcome(command: Promise<unknown>, started?: string): void {
  command.then(
    () => {
      if (started) showToast(started);
    },
    (err) => showToast(String(err)),
  );
}

export function AppRoot() {
  const [view, setView] = useState<View>("record");
  const [recordingId, setRecordingId] = useState<number | null>(null);
  const [recordingStartedAt, setRecordingStartedAt] = useState<number | null>(null);
  const [recordings, setRecordings] = useState<Recording[]>(NO_RECORDINGS);
  const [captureKind, setCaptureKind] = useState<string>("screen");
  const [captureSourceId, setCaptureSourceId] = useState<string | null>(null);
  const [captureSources, setCaptureSources] = useState<CaptureSource[]>(NO_SOURCES);
  const [progressById, setProgressById] = useState<ReadonlyMap<number, StageProgress>>(() => new Map());
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [detailTab, setDetailTab] = useState<DetailTab>("transcript");
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [recordingTransition, setRecordingTransition] = useState<RecordingTransition>(null);
  const [signIn, setSignIn] = useState<SignInState>("checking");
  const [account, setAccount] = useState<AccountSnapshot | null>(null);
  const [callTitle, setCallTitle] = useState("");

  // Raised after every completed start or stop: a state answer asked for before it is stale.
  const sequence = useRef(0);
  const toggleBusy = useRef(false);
  const mounted = useRef(true);
  const reducedMotion = useRef<MediaQueryList | null>(null);
  const glowFrame = useRef(0);
  const pointer = useRef({ x: 0, y: 0 });

  // The latest values, for the stable callbacks below.
  const latest = useRef({ signIn, recordingId, callTitle, captureKind, captureSourceId, paletteOpen });
  latest.current = { signIn, recordingId, callTitle, captureKind, captureSourceId, paletteOpen };

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const updateList = useCallback((list: Recording[]) => {
    if (!mounted.current) return;
    setRecordings((current) => (sameRecordings(current, list) ? current : list));
  }, []);

  const reloadRecordings = useCallback(() => bridge.listRecordings().then(updateList, () => {}), [updateList]);

  useEffect(() => {
    const p = probe();
    if (p) p.listChanges += 1;
  }, [recordings]);

  // The sign-in check, once per page load.
  useEffect(() => {
    let alive = true;
    const signedOut = () => {
      setAccount(null);
      setSignIn("signedOut");
    };
    (async () => {
      if (!bridge.available()) {
        setSignIn("signedIn");
        return;
      }
      let token: string;
      try {
        token = (await bridge.getAiSettings()).server_token ?? "";
      } catch {
        if (alive) setSignIn("signedOut");
        return;
      }
      if (!alive) return;
      if (token.trim() === "") {
        signedOut();
        return;
      }
      let candidate: AccountSnapshot | null = null;
      try {
        candidate = await bridge.getAccount();
      } catch {
        candidate = null;
      }
      if (!alive) return;
      try {
        candidate = await bridge.refreshAccount();
      } catch (err) {
        if (!alive) return;
        const text = String(err).toLowerCase();
        if (SIGNED_OUT_MARKS.some((mark) => text.includes(mark))) {
          try {
            await bridge.authLogout();
          } catch {
            // Signed out either way.
          }
          if (alive) signedOut();
          return;
        }
      }
      if (!alive) return;
      setAccount(candidate);
      setSignIn("signedIn");
    })();
    return () => {
      alive = false;
    };
  }, []);

  // The two polls, whatever the sign-in state, only inside the shell.
  useEffect(() => {
    if (!bridge.available()) return;
    let alive = true;
    const pollState = () => {
      const asked = sequence.current;
      bridge.recordingState().then(
        (id) => {
          if (alive && asked === sequence.current) setRecordingId(id ?? null);
        },
        () => {},
      );
    };
    const pollList = () => {
      if (document.visibilityState === "hidden") return;
      bridge.listRecordings().then((list) => alive && updateList(list), () => {});
    };
    pollState();
    pollList();
    const stateTimer = setInterval(pollState, STATE_POLL_MS);
    const listTimer = setInterval(pollList, LIST_POLL_MS);
    return () => {
      alive = false;
      clearInterval(stateTimer);
      clearInterval(listTimer);
    };
  }, [updateList]);

  // Analysis events.
  useEffect(() => {
    if (!bridge.available()) return;
    const undoProgress = holdSubscription(
      bridge.onAnalysisProgress((p) => {
        if (!mounted.current) return;
        setProgressById((map) => new Map(map).set(p.recording_id, { stage: p.stage, percent: p.percent }));
      }),
    );
    const undoDone = holdSubscription(
      bridge.onAnalysisDone((p) => {
        if (!mounted.current) return;
        setProgressById((map) => {
          if (!map.has(p.recording_id)) return map;
          const next = new Map(map);
          next.delete(p.recording_id);
          return next;
        });
        if (!p.ok && p.error) showToast(`Обработка #${p.recording_id}: ${p.error}`);
        reloadRecordings();
      }),
    );
    return () => {
      undoProgress();
      undoDone();
    };
  }, [reloadRecordings]);

  // Capture defaults, once.
  useEffect(() => {
    if (!bridge.available()) return;
    let alive = true;
    Promise.all([bridge.listCaptureSources(), bridge.getDefaultCapture()]).then(
      ([sources, saved]) => {
        if (!alive) return;
        setCaptureSources(sources);
        if (saved) {
          setCaptureKind(saved.kind);
          setCaptureSourceId(saved.source_id);
        } else if (sources.length === 0) {
          setCaptureKind("none");
          setCaptureSourceId(null);
        } else {
          setCaptureKind("screen");
          setCaptureSourceId(sources.find((s) => s.kind === "screen")?.id ?? null);
        }
      },
      () => {},
    );
    return () => {
      alive = false;
    };
  }, []);

  const toggleRecording = useCallback(async () => {
    if (toggleBusy.current) return;
    const now = latest.current;
    if (now.signIn !== "signedIn") {
      showToast("Сначала зарегистрируйтесь через Telegram");
      return;
    }
    toggleBusy.current = true;
    const stopping = now.recordingId !== null;
    setRecordingTransition(stopping ? "stopping" : "starting");
    try {
      if (!stopping) {
        const title = now.callTitle.trim();
        const id = await bridge.startRecording({ kind: now.captureKind, source_id: now.captureSourceId, title: title || null });
        sequence.current += 1;
        if (mounted.current) {
          setRecordingId(id);
          setRecordingStartedAt(Date.now());
          setCallTitle("");
        }
      } else {
        await bridge.stopRecording();
        sequence.current += 1;
        if (mounted.current) {
          setRecordingId(null);
          setRecordingStartedAt(null);
        }
        reloadRecordings();
      }
    } catch (err) {
      showToast(String(err));
    } finally {
      toggleBusy.current = false;
      if (mounted.current) setRecordingTransition(null);
    }
  }, [reloadRecordings]);

  const navigate = useCallback((target: View) => {
    if (target === "library") setDetailTab("transcript");
    setView(target);
  }, []);

  // The window's shortcuts, on every screen, for the life of the page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) =>
      handleGlobalKey(e, {
        paletteOpen: () => latest.current.paletteOpen,
        setPaletteOpen: (open) => {
          latest.current.paletteOpen = open;
          setPaletteOpen(open);
        },
        navigate,
        toggleRecording: () => void toggleRecording(),
      });
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [navigate, toggleRecording]);

  // Reduced motion, read live at every move; a pending glow update is dropped with the frame.
  useEffect(() => {
    reducedMotion.current = window.matchMedia("(prefers-reduced-motion: reduce)");
    return () => cancelAnimationFrame(glowFrame.current);
  }, []);

  // At most one position update per frame, written where the cursor glow reads it.
  const onPointerMove = useCallback((e: ReactPointerEvent<HTMLElement>) => {
    if (reducedMotion.current?.matches) return;
    pointer.current = { x: e.clientX, y: e.clientY };
    if (glowFrame.current !== 0) return;
    const area = e.currentTarget;
    glowFrame.current = requestAnimationFrame(() => {
      glowFrame.current = 0;
      const box = area.getBoundingClientRect();
      area.style.setProperty("--mx", `${pointer.current.x - box.left}px`);
      area.style.setProperty("--my", `${pointer.current.y - box.top}px`);
    });
  }, []);

  const onRegistered = useCallback((a: AccountSnapshot) => {
    setAccount(a);
    setSignIn("signedIn");
  }, []);
  const onLoggedOut = useCallback(() => {
    setAccount(null);
    setSignIn("signedOut");
    setPaletteOpen(false);
  }, []);
  const onSelect = useCallback((id: number) => {
    setDetailTab("transcript");
    setSelectedId(id);
  }, []);
  const onOpenRecording = useCallback((id: number) => {
    setDetailTab("transcript");
    setSelectedId(id);
    setView("library");
  }, []);
  const onOpenReport = useCallback((id: number) => {
    setDetailTab("report");
    setSelectedId(id);
    setView("library");
  }, []);
  const onSelectCapture = useCallback((kind: string, sourceId: string | null) => {
    setCaptureKind(kind);
    setCaptureSourceId(sourceId);
    toastOutcome(bridge.setDefaultCapture(kind, sourceId));
  }, []);
  const onRefreshSources = useCallback(async (): Promise<CaptureSource[]> => {
    if (!bridge.available()) return [];
    try {
      const sources = await bridge.listCaptureSources();
      if (mounted.current) setCaptureSources(sources);
      return sources;
    } catch {
      return [];
    }
  }, []);
  const onReveal = useCallback((id: number) => {
    toastOutcome(bridge.revealRecording(id));
  }, []);
  const onRevealDeliverable = useCallback((id: number) => {
    toastOutcome(bridge.revealDeliverable(id));
  }, []);
  const onBuildDeliverable = useCallback((id: number) => {
    toastOutcome(bridge.buildDeliverable(id), "Сборка запущена");
  }, []);
  const onProcessRecording = useCallback((id: number) => {
    toastOutcome(bridge.processRecording(id), "Обработка запущена");
  }, []);
  const openPalette = useCallback(() => setPaletteOpen(true), []);
  const onToggle = useCallback(() => void toggleRecording(), [toggleRecording]);

  useAccent(signIn === "signedIn" ? account : null);

  const items = useMemo(() => libraryItems(recordings, progressById), [recordings, progressById]);
  const recent = useMemo(() => recentRecordings(recordings), [recordings]);
  useEffect(() => {
    const p = probe();
    if (p) Object.assign(p, { items, detailTab, selectedId });
  }, [items, detailTab, selectedId]);
  const newest = recordings[0] as Recording | undefined;
  const recording = recordingId !== null;

  let screen;
  if (signIn === "checking") {
    screen = (
      <div className="app-loading">
        <span className="animate-pulse">Загрузка…</span>
      </div>
    );
  } else if (signIn === "signedOut") {
    screen = <LoginGate onRegistered={onRegistered} />;
  } else {
    let content;
    if (view === "record") {
      content = (
        <RecordView
          recording={recording}
          recordingTransition={recordingTransition}
          onToggle={onToggle}
          callTitle={callTitle}
          onCallTitleChange={setCallTitle}
          captureKind={captureKind}
          captureSourceId={captureSourceId}
          captureSources={captureSources}
          capturesAvailable={bridge.available()}
          onSelectCapture={onSelectCapture}
          onRefreshSources={onRefreshSources}
          latestRecording={newest}
          latestProgress={newest ? progressById.get(newest.id) ?? null : null}
          onProcessRecording={onProcessRecording}
          onOpenReport={onOpenReport}
        />
      );
    } else if (view === "library") {
      content = (
        <LibraryView
          items={items}
          rows={recordings}
          selectedId={selectedId}
          initialDetailTab={detailTab}
          onSelect={onSelect}
          onReveal={onReveal}
          onRevealDeliverable={onRevealDeliverable}
          onBuildDeliverable={onBuildDeliverable}
          onProcessRecording={onProcessRecording}
        />
      );
    } else {
      content = (
        <SettingsView recording={recording} accountHint={account} onAccountUpdated={setAccount} onLoggedOut={onLoggedOut} />
      );
    }
    screen = (
      <>
        <div className="app-frame">
          <NavigationRail view={view} recording={recording} account={account} onNavigate={navigate} />
          <main className="app-main" onPointerMove={onPointerMove}>
            <MainBackdrop />
            <FrameHeader
              view={view}
              recordingId={recordingId}
              recordingStartedAt={recordingStartedAt}
              newest={newest}
              onOpenPalette={openPalette}
            />
            <div key={view} className="app-view view-enter" data-view={view}>
              {content}
            </div>
          </main>
        </div>
        <CommandPalette
          open={paletteOpen}
          recording={recording}
          recordingTransition={recordingTransition}
          recentRecordings={recent}
          onOpenChange={setPaletteOpen}
          onToggleRecording={onToggle}
          onNavigate={navigate}
          onOpenRecording={onOpenRecording}
        />
      </>
    );
  }

  // One stack for all three screens, so a toast raised on the gate outlives the switch to the frame.
  return (
    <div className="app-root">
      {screen}
      <ToastStack />
    </div>
  );
}
