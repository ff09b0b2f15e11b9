// The command palette: a modal search over the page's commands and the recent recordings. It
// resets each time it opens and gives the focus back to where it was when it closes.
import { useEffect, useMemo, useRef, useState } from "react";
import type { KeyboardEvent as ReactKeyboardEvent } from "react";
import type { View } from "../app/keys";
import type { RecentRecording } from "../app/recordings";
import { paletteItems, searchItems, type PaletteIcon, type PaletteItem } from "./entries";

export interface CommandPaletteProps {
  open: boolean;
  recording: boolean;
  recordingTransition: "starting" | "stopping" | null;
  recentRecordings: RecentRecording[];
  onOpenChange(open: boolean): void;
  onToggleRecording(): void;
  onNavigate(view: View): void;
  onOpenRecording(id: number): void;
}

export const OPTION_ID = "command-palette-option-";
const RESULTS_ID = "command-palette-results";
const TITLE_ID = "command-palette-title";

function Icon({ icon }: { icon: PaletteIcon }) {
  const common = { width: 16, height: 16, viewBox: "0 0 16 16", fill: "none", stroke: "currentColor", strokeWidth: 1.5, "aria-hidden": true } as const;
  switch (icon) {
    case "record":
      return (
        <svg {...common}>
          <circle cx="8" cy="8" r="5.5" />
          <circle cx="8" cy="8" r="2.2" fill="currentColor" stroke="none" />
        </svg>
      );
    case "stop":
      return (
        <svg {...common}>
          <rect x="4" y="4" width="8" height="8" rx="1.5" fill="currentColor" stroke="none" />
        </svg>
      );
    case "library":
      return (
        <svg {...common} strokeLinecap="round">
          <rect x="2.5" y="2.5" width="11" height="11" rx="2" />
          <path d="M5.5 6h5M5.5 8.5h5M5.5 11h3" />
        </svg>
      );
    case "settings":
      return (
        <svg {...common} strokeLinecap="round">
          <path d="M2.5 5h7M12.5 5h1M2.5 11h2M7.5 11h6" />
          <circle cx="11" cy="5" r="1.5" />
          <circle cx="6" cy="11" r="1.5" />
        </svg>
      );
    default:
      return (
        <svg {...common} strokeLinecap="round">
          <circle cx="8" cy="8" r="5.5" />
          <path d="M8 5v3.2l2 1.3" />
        </svg>
      );
  }
}

export function CommandPalette(props: CommandPaletteProps) {
  if (!props.open) return null;
  return <PalettePanel {...props} />;
}

// Mounted only while open, so every opening starts from an empty query and the first entry.
function PalettePanel({
  recording,
  recordingTransition,
  recentRecordings,
  onOpenChange,
  onToggleRecording,
  onNavigate,
  onOpenRecording,
}: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  // The element that had the focus before the palette opened.
  const [previousFocus] = useState(() => document.activeElement as HTMLElement | null);
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const items = useMemo(
    () =>
      paletteItems(recording, recordingTransition, recentRecordings, {
        toggleRecording: onToggleRecording,
        navigate: onNavigate,
        openRecording: onOpenRecording,
      }),
    [recording, recordingTransition, recentRecordings, onToggleRecording, onNavigate, onOpenRecording],
  );
  const results = useMemo(() => searchItems(items, query), [items, query]);

  useEffect(() => {
    const frame = requestAnimationFrame(() => input.current?.focus());
    return () => {
      cancelAnimationFrame(frame);
      previousFocus?.focus?.();
    };
  }, [previousFocus]);

  useEffect(() => {
    setSelected((s) => Math.min(s, Math.max(0, results.length - 1)));
  }, [results.length]);

  useEffect(() => {
    document.getElementById(OPTION_ID + selected)?.scrollIntoView({ block: "nearest" });
  }, [selected]);

  const close = () => onOpenChange(false);
  const runItem = (item: PaletteItem | undefined) => {
    if (!item || item.disabled) return;
    item.run();
    close();
  };

  const onKeyDown = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    switch (e.key) {
      case "Escape":
        e.preventDefault();
        close();
        return;
      case "ArrowDown":
      case "ArrowUp": {
        if (results.length === 0) return;
        e.preventDefault();
        const step = e.key === "ArrowDown" ? 1 : -1;
        setSelected((s) => (s + step + results.length) % results.length);
        return;
      }
      case "Enter":
        if (e.target === input.current) {
          e.preventDefault();
          runItem(results[selected]);
        }
        return;
      case "Tab": {
        const stops = [input.current, ...Array.from(list.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])].filter(
          (el): el is HTMLInputElement | HTMLButtonElement => el !== null,
        );
        if (stops.length === 0) return;
        e.preventDefault();
        const at = stops.indexOf(document.activeElement as HTMLInputElement | HTMLButtonElement);
        const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at < 0 || at === stops.length - 1 ? 0 : at + 1;
        stops[next].focus();
        return;
      }
    }
  };

  const active = results.length > 0 ? OPTION_ID + selected : undefined;
  return (
    <div
      className="command-palette-backdrop"
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return;
        // Keeps the press from moving the focus, which goes back where it was.
        e.preventDefault();
        close();
      }}
    >
      <div className="command-palette-panel" role="dialog" aria-modal="true" aria-labelledby={TITLE_ID} onKeyDown={onKeyDown}>
        <div className="command-palette-signal" aria-hidden="true" />
        <div className="command-palette-search">
          <svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
            <circle cx="7" cy="7" r="4.5" />
            <path d="M10.5 10.5 14 14" strokeLinecap="round" />
          </svg>
          <input
            ref={input}
            className="command-palette-input"
            type="text"
            role="combobox"
            aria-expanded="true"
            aria-controls={RESULTS_ID}
            aria-autocomplete="none"
            aria-activedescendant={active}
            autoComplete="off"
            autoCorrect="off"
            spellCheck={false}
            placeholder="Команда или запись…"
            value={query}
            onChange={(e) => {
              setQuery(e.target.value);
              setSelected(0);
            }}
          />
          <span className={recording ? "command-palette-status is-recording" : "command-palette-status"}>{recording ? "REC" : "READY"}</span>
          <kbd className="key-hint">Esc</kbd>
        </div>
        <div ref={list} id={RESULTS_ID} className="command-palette-results" role="listbox" aria-label="Команды">
          {results.map((item, i) => (
            <button
              key={item.id}
              id={OPTION_ID + i}
              type="button"
              role="option"
              aria-selected={i === selected}
              className={i === selected ? "command-palette-option is-selected" : "command-palette-option"}
              disabled={item.disabled}
              data-entry={item.id}
              onMouseMove={() => {
                if (i !== selected) setSelected(i);
              }}
              onClick={() => runItem(item)}
            >
              <span className="command-palette-icon">
                <Icon icon={item.icon} />
              </span>
              <span className="command-palette-text">
                <span className="command-palette-line">
                  <span className="command-palette-label">{item.label}</span>
                  <span className="command-palette-category">{item.category}</span>
                </span>
                <span className="command-palette-description">{item.description}</span>
              </span>
              {item.shortcut !== null && <kbd className="key-hint">{item.shortcut}</kbd>}
            </button>
          ))}
          {results.length === 0 && (
            <div className="command-palette-empty">
              <p className="command-palette-empty-title">Команда не найдена</p>
              <p className="command-palette-empty-hint">Попробуйте «запись», «отчёт» или «папка»</p>
            </div>
          )}
        </div>
        <div className="command-palette-footer">
          <span>↑↓ выбор · Enter открыть</span>
          <span id={TITLE_ID} className="command-palette-title font-display">
            Parlevo / Commands
          </span>
        </div>
      </div>
    </div>
  );
}
