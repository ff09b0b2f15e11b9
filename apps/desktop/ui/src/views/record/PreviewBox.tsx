// The preview box: the newest frame of the chosen source (idle preview or the running recording's
// frames), or what stands in for it. Frames go straight into the image element, at most one per
// display frame; the view re-renders only when has-frame, the slow flag or the aspect ratio change.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { bridge, holdSubscription } from "../../bridge";
import { CaptureKindIcon } from "./CaptureKindIcon";
import { SoundOnlyScene } from "./SoundOnlyScene";
import { visibleAndFocused } from "./visibility";

const SLOW_AFTER_MS = 3000;
const SLOW_CHECK_MS = 1000;
const UNAVAILABLE_AFTER_MS = 2000;
const FRAME_PREFIX = "data:image/jpeg;base64,";

// The preview benchmark's reference build swaps the frame setter below for a plain image-source
// assignment per event; the page's own build never defines the switch.
declare const __BRINDLE_PLAIN_FRAME_SETTER__: boolean | undefined;
const PLAIN_FRAME_SETTER = typeof __BRINDLE_PLAIN_FRAME_SETTER__ !== "undefined" && __BRINDLE_PLAIN_FRAME_SETTER__;

export interface PreviewBoxProps {
  kind: string;
  sourceId: string | null;
  recording: boolean;
  title: string;
  available: boolean;
}

export function PreviewBox({ kind, sourceId, recording, title, available }: PreviewBoxProps) {
  const [ratio, setRatio] = useState<number | null>(null);
  const [hasFrame, setHasFrame] = useState(false);
  const [slow, setSlow] = useState(false);
  const [unavailable, setUnavailable] = useState(false);
  const image = useRef<HTMLImageElement>(null);
  const ratioRef = useRef<number | null>(null);
  const slowRef = useRef(false);
  const lastFrameAt = useRef<number | null>(null);

  const soundOnly = kind === "none";
  const listening = !soundOnly && (recording || sourceId !== null);

  useEffect(() => {
    if (!listening) return;
    let disposed = false;
    let pending: string | null = null;
    let frame = 0;
    const markSlow = (value: boolean) => {
      if (slowRef.current === value) return;
      slowRef.current = value;
      setSlow(value);
    };
    const show = () => {
      frame = 0;
      if (disposed || pending === null) return;
      if (image.current) image.current.src = pending;
      pending = null;
      setHasFrame(true);
      markSlow(false);
    };
    const unsubscribe = available
      ? holdSubscription(
          bridge.onVideoPreview(({ jpeg_b64, width, height }) => {
            if (disposed || !visibleAndFocused()) return;
            lastFrameAt.current = Date.now();
            if (width > 0 && height > 0) {
              const r = width / height;
              if (ratioRef.current === null || Math.abs(r - ratioRef.current) >= 0.01) {
                ratioRef.current = r;
                setRatio(r);
              }
            }
            pending = FRAME_PREFIX + jpeg_b64;
            if (PLAIN_FRAME_SETTER) show();
            else if (frame === 0) frame = requestAnimationFrame(show);
          }),
        )
      : () => {};
    const slowCheck = window.setInterval(() => {
      const last = lastFrameAt.current;
      if (visibleAndFocused() && !slowRef.current && last !== null && Date.now() - last > SLOW_AFTER_MS) markSlow(true);
    }, SLOW_CHECK_MS);
    return () => {
      disposed = true;
      unsubscribe();
      window.clearInterval(slowCheck);
      if (frame !== 0) cancelAnimationFrame(frame);
      // Leaving the condition clears the frame; a change inside it keeps the last one on screen.
      image.current?.removeAttribute("src");
      lastFrameAt.current = null;
      slowRef.current = false;
      setHasFrame(false);
      setSlow(false);
    };
  }, [listening, available]);

  // Without frames the idle box gives up after 2 s; every change of recording, kind or source
  // starts the wait again.
  useEffect(() => {
    setUnavailable(false);
    if (recording || soundOnly || sourceId === null) return;
    const timer = window.setTimeout(() => setUnavailable(true), UNAVAILABLE_AFTER_MS);
    return () => window.clearTimeout(timer);
  }, [recording, kind, sourceId, soundOnly]);

  let placeholder: ReactNode = null;
  if (!soundOnly && !hasFrame) {
    if (recording) {
      placeholder = (
        <div className="preview-placeholder">
          <CaptureKindIcon kind={kind} />
          <span className="preview-placeholder-title">{title}</span>
          <span className="preview-placeholder-note">Предпросмотр появится с первым кадром записи</span>
        </div>
      );
    } else if (unavailable) {
      placeholder = (
        <div className="preview-placeholder">
          <CaptureKindIcon kind={kind} tone="muted" />
          <span className="preview-placeholder-note">Превью недоступно</span>
        </div>
      );
    } else {
      placeholder = <div className="preview-placeholder is-waiting animate-pulse" data-state="waiting" />;
    }
  }

  const shownRatio = ratio ?? 16 / 9;
  return (
    <div
      className={"preview-box" + (soundOnly ? " is-sound-only" : "")}
      style={soundOnly ? undefined : { width: `min(100%, calc(46vh * ${shownRatio}))` }}
      data-has-frame={hasFrame}
    >
      <div className="preview-titlebar">
        <span className="preview-dots" aria-hidden="true">
          <span className="preview-dot is-red" />
          <span className="preview-dot is-yellow" />
          <span className="preview-dot is-green" />
        </span>
        <span className="preview-title" title={title}>
          {title}
        </span>
        <span className={"preview-rec font-mono" + (recording ? " is-live" : "")}>
          <span className={"preview-rec-dot" + (recording ? " animate-pulse" : "")} aria-hidden="true" />
          REC
        </span>
      </div>
      <div className="preview-content" style={soundOnly ? undefined : { aspectRatio: String(shownRatio) }}>
        {soundOnly ? (
          <SoundOnlyScene />
        ) : (
          <img ref={image} className="preview-frame" alt="" hidden={!hasFrame} draggable={false} />
        )}
        {placeholder}
        {!soundOnly && recording && hasFrame && slow && <span className="preview-slow-badge">Кадры идут редко</span>}
      </div>
    </div>
  );
}
