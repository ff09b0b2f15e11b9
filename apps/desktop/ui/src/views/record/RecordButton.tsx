// The floating record button. Its magnetic pull draws it toward a nearby pointer; it sits still
// while busy and when the user asks for reduced motion.
import { useEffect, useRef } from "react";

export interface RecordButtonProps {
  recording: boolean;
  recordingTransition: "starting" | "stopping" | null;
  onToggle: () => void;
}

const PULL_RANGE = 140;
const PULL_STRENGTH = 0.35;
const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

export function recordButtonLabel(recording: boolean, transition: RecordButtonProps["recordingTransition"]): string {
  if (transition === "starting") return "Запускаю…";
  if (transition === "stopping") return "Сохраняю…";
  return recording ? "Остановить" : "Записать";
}

export function RecordButton({ recording, recordingTransition, onToggle }: RecordButtonProps) {
  const busy = recordingTransition !== null;
  const label = recordButtonLabel(recording, recordingTransition);
  const ref = useRef<HTMLButtonElement>(null);
  const busyRef = useRef(busy);
  const rest = useRef<() => void>(() => {});
  busyRef.current = busy;

  useEffect(() => {
    const button = ref.current;
    if (!button) return;
    const motion = window.matchMedia(REDUCED_MOTION);
    let centre = { x: 0, y: 0 };
    let offset = { x: 0, y: 0 };
    let atRest = true;
    let frame = 0;
    let pointer = { dx: 0, dy: 0, d: 0 };

    const putAtRest = () => {
      if (frame !== 0) cancelAnimationFrame(frame);
      frame = 0;
      offset = { x: 0, y: 0 };
      atRest = true;
      button.style.transform = "";
    };
    rest.current = putAtRest;
    // The centre of the button at rest: the drawn box minus the current pull.
    const measure = () => {
      const r = button.getBoundingClientRect();
      centre = { x: r.left + r.width / 2 - offset.x, y: r.top + r.height / 2 - offset.y };
    };
    const apply = () => {
      frame = 0;
      const strength = pointer.d < PULL_RANGE ? (1 - pointer.d / PULL_RANGE) * PULL_STRENGTH : 0;
      if (strength === 0) {
        putAtRest();
        return;
      }
      offset = { x: pointer.dx * strength, y: pointer.dy * strength };
      atRest = false;
      button.style.transform = `translate(${offset.x}px, ${offset.y}px)`;
    };
    const onMove = (e: PointerEvent) => {
      if (busyRef.current || motion.matches) {
        if (!atRest) putAtRest();
        return;
      }
      const dx = e.clientX - centre.x;
      const dy = e.clientY - centre.y;
      const d = Math.hypot(dx, dy);
      if (d >= PULL_RANGE && atRest) return;
      pointer = { dx, dy, d };
      if (frame === 0) frame = requestAnimationFrame(apply);
    };
    const onMotionChange = () => {
      if (motion.matches) putAtRest();
    };

    measure();
    const sized = new ResizeObserver(measure);
    sized.observe(button);
    window.addEventListener("pointermove", onMove, { passive: true });
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, { capture: true, passive: true });
    button.addEventListener("mouseenter", measure);
    motion.addEventListener("change", onMotionChange);
    return () => {
      sized.disconnect();
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, { capture: true });
      button.removeEventListener("mouseenter", measure);
      motion.removeEventListener("change", onMotionChange);
      putAtRest();
    };
  }, []);

  useEffect(() => {
    if (busy) rest.current();
  }, [busy]);

  return (
    <div className="record-button-dock">
      <button
        ref={ref}
        type="button"
        className={"record-button" + (recording ? " is-recording" : "") + (busy ? " is-busy" : "")}
        style={{ transition: "transform 0.25s cubic-bezier(0.34, 1.56, 0.64, 1), background-color 0.3s" }}
        disabled={busy}
        aria-busy={busy}
        aria-label={label}
        onClick={onToggle}
      >
        {recording && !busy && <span className="record-button-halo animate-ping" aria-hidden="true" />}
        {busy ? (
          <span className="pending-mark" aria-hidden="true" />
        ) : (
          <span className={recording ? "record-button-square" : "record-button-dot"} aria-hidden="true" />
        )}
        <span className="record-button-label">{label}</span>
      </button>
    </div>
  );
}
