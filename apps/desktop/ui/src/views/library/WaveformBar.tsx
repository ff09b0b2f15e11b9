// A recording's waveform drawn by hand on one canvas: a bar per value, the played part in the
// primary colour, the playhead, and the band of who speaks when. Clicks and keys seek.
import { useLayoutEffect, useRef, type KeyboardEvent, type MouseEvent } from "react";
import type { SpeakerBand } from "./transcript/speech";

export type { SpeakerBand };

export interface WaveformBarProps {
  peaks?: readonly (number | null | undefined)[] | null;
  loading?: boolean;
  currentMs: number;
  durationMs: number;
  onSeekMs: (ms: number) => void;
  speakerBands?: readonly SpeakerBand[] | null;
  height?: number;
}

const HEX = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

// A colour text with an alpha: "#rgb" and "#rrggbb" become "rgba(r,g,b,a)", "rgb(…)" gets the
// alpha before its ")"; any other form is returned unchanged (drawn opaque).
export function withAlpha(color: string, alpha: number): string {
  const c = color.trim();
  const hex = HEX.exec(c);
  if (hex) {
    const digits = hex[1].length === 3 ? [...hex[1]].map((d) => d + d).join("") : hex[1];
    const [r, g, b] = [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
    return `rgba(${r},${g},${b},${alpha})`;
  }
  if (c.startsWith("rgb(")) {
    const close = c.indexOf(")");
    if (close >= 0) return "rgba(" + c.slice(4, close) + ", " + alpha + c.slice(close);
  }
  return c;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function twoDigits(n: number): string {
  return String(n).padStart(2, "0");
}

// Whole minutes, ":" and two-digit seconds, seconds rounded down.
export function sliderTime(ms: number): string {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  return `${Math.floor(s / 60)}:${twoDigits(s % 60)}`;
}

// Band colours are fixed, not the theme's; the mix equals the colour at 70 % alpha, which stands
// first in case the engine's canvas does not read colour mixing.
const BAND_ME = ["rgba(230,73,25,0.7)", "color-mix(in oklab, #e64919 70%, transparent)"];
const BAND_THEM = ["rgba(91,157,218,0.7)", "color-mix(in oklab, #5b9dda 70%, transparent)"];

// Assigning a colour the canvas cannot read keeps the previous one, so each fill is set from a
// plain fallback up.
function setFill(ctx: CanvasRenderingContext2D, ...colors: string[]) {
  for (const c of colors) ctx.fillStyle = c;
}
function setStroke(ctx: CanvasRenderingContext2D, ...colors: string[]) {
  for (const c of colors) ctx.strokeStyle = c;
}

function themeColor(style: CSSStyleDeclaration, name: string, fallback: string): string {
  return style.getPropertyValue(name).trim() || fallback;
}

export interface WaveformDrawing {
  width: number;
  height: number;
  ratio: number;
  peaks: readonly (number | null | undefined)[] | null | undefined;
  currentMs: number;
  durationMs: number;
  speakerBands: readonly SpeakerBand[] | null | undefined;
  primary: string;
  muted: string;
  foreground: string;
}

export function drawWaveform(ctx: CanvasRenderingContext2D, d: WaveformDrawing): void {
  const { width: W, height: H } = d;
  const p = d.durationMs > 0 ? clamp(d.currentMs / d.durationMs, 0, 1) : 0;
  ctx.setTransform(d.ratio, 0, 0, d.ratio, 0, 0);
  ctx.clearRect(0, 0, W, H);

  for (const band of d.speakerBands ?? []) {
    const x = band.startPct * W;
    setFill(ctx, ...(band.me ? BAND_ME : BAND_THEM));
    ctx.fillRect(x, H - 5, Math.max(x + 1, band.endPct * W) - x, 4);
  }

  const unplayed = withAlpha(d.muted, 0.35);
  const n = d.peaks?.length ?? 0;
  if (d.peaks && n > 0) {
    const w = Math.max(1, (W - (n - 1)) / n);
    // The played bars are a prefix: (i + 0.5) / n <= p grows false once.
    setFill(ctx, d.primary);
    let played = true;
    for (let i = 0; i < n; i += 1) {
      if (played && (i + 0.5) / n > p) {
        played = false;
        setFill(ctx, d.muted, unplayed);
      }
      const raw = d.peaks[i];
      const v = typeof raw === "number" && Number.isFinite(raw) ? clamp(raw, 0, 1) : 0;
      const h = Math.max(2, v * (H - 12));
      ctx.fillRect(i * (w + 1), H / 2 - h / 2, w, h);
    }
  } else {
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 4]);
    setStroke(ctx, d.muted, unplayed);
    ctx.beginPath();
    ctx.moveTo(0, H / 2);
    ctx.lineTo(W, H / 2);
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.lineWidth = 2;
    setStroke(ctx, d.primary);
    ctx.beginPath();
    ctx.moveTo(0, H / 2);
    ctx.lineTo(W * p, H / 2);
    ctx.stroke();
  }

  setFill(ctx, d.foreground);
  ctx.fillRect(p * W - 0.5, 2, 1.5, H - 4);
}

export function WaveformBar(props: WaveformBarProps) {
  const { peaks, loading = false, currentMs, durationMs, onSeekMs, speakerBands, height = 56 } = props;
  const containerRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const latest = useRef(props);
  latest.current = props;
  const drawRef = useRef<() => void>(() => {});

  // Set up anew when the height changes: the drawing, and the resize observer that redraws it.
  useLayoutEffect(() => {
    const container = containerRef.current;
    const canvas = canvasRef.current;
    if (!container || !canvas) return;
    let live = true;
    const draw = () => {
      if (!live) return;
      const ctx = canvas.getContext("2d");
      if (!ctx) return;
      const W = Math.max(1, Math.floor(container.clientWidth));
      const H = height;
      const ratio = window.devicePixelRatio || 1;
      const storeW = Math.floor(W * ratio);
      const storeH = Math.floor(H * ratio);
      if (canvas.width !== storeW || canvas.height !== storeH) {
        canvas.width = storeW;
        canvas.height = storeH;
        canvas.style.width = `${W}px`;
        canvas.style.height = `${H}px`;
      }
      const style = getComputedStyle(container);
      const p = latest.current;
      drawWaveform(ctx, {
        width: W,
        height: H,
        ratio,
        peaks: p.peaks,
        currentMs: p.currentMs,
        durationMs: p.durationMs,
        speakerBands: p.speakerBands,
        primary: themeColor(style, "--primary", "#e64919"),
        muted: themeColor(style, "--muted-foreground", "#a3a3a3"),
        foreground: themeColor(style, "--foreground", "#f2f2f2"),
      });
    };
    drawRef.current = draw;
    draw();
    const observer = new ResizeObserver(() => draw());
    observer.observe(container);
    return () => {
      live = false;
      observer.disconnect();
      drawRef.current = () => {};
    };
  }, [height]);

  // Before the browser paints, so a new position never shows a frame late.
  useLayoutEffect(() => {
    drawRef.current();
  }, [peaks, currentMs, durationMs, speakerBands, loading]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    if (!(durationMs > 0)) return;
    const rect = e.currentTarget.getBoundingClientRect();
    const f = rect.width > 0 ? clamp((e.clientX - rect.left) / rect.width, 0, 1) : 0;
    onSeekMs(Math.round(f * durationMs));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    let target: number;
    switch (e.key) {
      case "ArrowLeft":
      case "ArrowDown":
        target = currentMs - 5000;
        break;
      case "ArrowRight":
      case "ArrowUp":
        target = currentMs + 5000;
        break;
      case "Home":
        target = 0;
        break;
      case "End":
        target = durationMs;
        break;
      default:
        return;
    }
    e.preventDefault();
    onSeekMs(clamp(target, 0, Math.max(0, durationMs)));
  };

  const title = loading ? "Строю волну..." : peaks ? "Клик = перемотка" : "Волна недоступна, клик = перемотка";
  return (
    <div
      ref={containerRef}
      className="waveform-bar"
      role="slider"
      tabIndex={0}
      aria-label="Волна / позиция"
      aria-valuemin={0}
      aria-valuemax={durationMs}
      aria-valuenow={currentMs}
      aria-valuetext={`${sliderTime(currentMs)} из ${sliderTime(durationMs)}`}
      title={title}
      style={{ height }}
      onClick={onClick}
      onKeyDown={onKeyDown}
    >
      <canvas ref={canvasRef} className="waveform-canvas" />
      {loading && <span className="waveform-loading">волна...</span>}
    </div>
  );
}
