// What to capture: a screen, a window (each from a list with thumbnails) or sound only.
import { useEffect, useRef, useState } from "react";
import type { CaptureKind, CaptureSource } from "../../bridge";
import { CaptureKindIcon } from "./CaptureKindIcon";
import { SourceThumbnail } from "./SourceThumbnail";
import { requestThumbnail } from "./ThumbnailLimiter";

const MAX_WORKERS = 4;

export interface CaptureSourcePickerProps {
  captureKind: CaptureKind | (string & {});
  captureSourceId: string | null;
  captureSources: CaptureSource[];
  capturesAvailable: boolean;
  onSelectCapture: (kind: CaptureKind, sourceId: string | null) => void;
  onRefreshSources: () => Promise<CaptureSource[]>;
}

type ListKind = "screen" | "window";

interface Thumbs {
  generation: number;
  images: Map<string, string>;
  failed: Set<string>;
}

export function CaptureSourcePicker(props: CaptureSourcePickerProps) {
  const { captureKind, captureSourceId, captureSources, capturesAvailable, onSelectCapture } = props;
  const [openKind, setOpenKind] = useState<ListKind | null>(null);
  const [thumbs, setThumbs] = useState<Thumbs>({ generation: 0, images: new Map(), failed: new Set() });
  const rootRef = useRef<HTMLDivElement>(null);
  const generation = useRef(0);
  const refresh = useRef(props.onRefreshSources);
  refresh.current = props.onRefreshSources;

  // Each opening, change of kind or of availability is a new generation; closing ends it, so late
  // results of an earlier one are dropped.
  useEffect(() => {
    const gen = ++generation.current;
    const stale = () => generation.current !== gen;
    const images = new Map<string, string>();
    const failed = new Set<string>();
    setThumbs({ generation: gen, images: new Map(), failed: new Set() });
    if (openKind === null || !capturesAvailable) return () => void ++generation.current;

    let frame = 0;
    // Results reach the screen at most once per display frame.
    const schedule = () => {
      if (frame !== 0 || stale()) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        if (!stale()) setThumbs({ generation: gen, images: new Map(images), failed: new Set(failed) });
      });
    };
    void (async () => {
      const sources = await refresh.current();
      if (stale()) return;
      const queue = sources.filter((s) => s.kind === openKind);
      let next = 0;
      const worker = async () => {
        while (!stale() && next < queue.length) {
          const source = queue[next++];
          try {
            const image = await requestThumbnail(source.id, stale);
            if (image === null || stale()) continue;
            images.set(source.id, image);
          } catch {
            if (stale()) continue;
            failed.add(source.id);
          }
          schedule();
        }
      };
      for (let i = 0; i < Math.min(MAX_WORKERS, queue.length); i++) void worker();
    })();
    return () => {
      ++generation.current;
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [openKind, capturesAvailable]);

  // A press anywhere outside the picker closes the list.
  useEffect(() => {
    if (openKind === null) return;
    const onPress = (e: MouseEvent) => {
      if (!rootRef.current?.contains(e.target as Node)) setOpenKind(null);
    };
    document.addEventListener("mousedown", onPress);
    return () => document.removeEventListener("mousedown", onPress);
  }, [openKind]);

  const toggleList = (kind: ListKind) => setOpenKind((open) => (open === kind ? null : kind));
  const listed = openKind === null ? [] : captureSources.filter((s) => s.kind === openKind);
  const current = thumbs.generation === generation.current ? thumbs : null;

  const kindButton = (kind: CaptureKind, label: string, onClick: () => void) => (
    <button
      type="button"
      className={"picker-kind transition" + (captureKind === kind ? " is-active" : "")}
      aria-pressed={captureKind === kind}
      aria-expanded={kind === "none" ? undefined : openKind === kind}
      disabled={!capturesAvailable}
      data-kind={kind}
      onClick={onClick}
    >
      {kind === "none" ? <SoundIcon /> : <CaptureKindIcon kind={kind} size={16} tone={captureKind === kind ? "primary" : "muted"} />}
      <span>{label}</span>
    </button>
  );

  return (
    <div ref={rootRef} className={"capture-picker" + (capturesAvailable ? "" : " is-unavailable")}>
      <div className="kicker">Источник</div>
      <div className="picker-kinds" role="group" aria-label="Источник">
        {kindButton("screen", "Экран", () => toggleList("screen"))}
        {kindButton("window", "Окно", () => toggleList("window"))}
        {kindButton("none", "Только звук", () => {
          setOpenKind(null);
          onSelectCapture("none", null);
        })}
      </div>
      {openKind !== null && (
        <div className="picker-list popover-enter" role="listbox" aria-label={openKind === "screen" ? "Экраны" : "Окна"}>
          {listed.length === 0 ? (
            <div className="picker-empty">Источники не найдены</div>
          ) : (
            listed.map((source) => {
              const chosen = captureKind === openKind && captureSourceId === source.id;
              return (
                <button
                  key={source.id}
                  type="button"
                  role="option"
                  aria-selected={chosen}
                  className={"picker-source transition" + (chosen ? " is-active" : "")}
                  data-source-id={source.id}
                  onClick={() => {
                    onSelectCapture(openKind, source.id);
                    setOpenKind(null);
                  }}
                >
                  <SourceThumbnail
                    kind={source.kind}
                    src={current?.images.get(source.id)}
                    failed={current?.failed.has(source.id) ?? false}
                  />
                  <span className="picker-source-label" title={source.label}>
                    {source.label}
                  </span>
                  <span className="picker-source-size font-mono">
                    {source.width}×{source.height}
                  </span>
                </button>
              );
            })
          )}
        </div>
      )}
    </div>
  );
}

function SoundIcon() {
  return (
    <svg width={16} height={16} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.75} strokeLinecap="round" aria-hidden="true">
      <path d="M4 10v4M8 7v10M12 4v16M16 8v8M20 11v2" />
    </svg>
  );
}
