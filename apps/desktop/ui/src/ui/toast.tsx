// Page-wide toasts: any view calls showToast; the one mounted ToastStack shows at most four lines
// at the lower right, each closing after 3.7 s and gone after 4 s.
import { memo, useEffect, useState } from "react";

export interface ToastItem {
  id: number;
  text: string;
  closing: boolean;
}

export const TOAST_CLOSING_MS = 3700;
export const TOAST_REMOVE_MS = 4000;
// The three newest already shown stay beside the new one.
const KEPT = 3;

type Receiver = (text: string) => void;
let receiver: Receiver | null = null;

// Shows one line of text as a toast. With no stack mounted the text is dropped.
export function showToast(text: string): void {
  receiver?.(text);
}

function ToastStackImpl() {
  const [items, setItems] = useState<ToastItem[]>([]);

  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const later = (ms: number, f: () => void) => {
      const t = setTimeout(() => {
        timers.delete(t);
        f();
      }, ms);
      timers.add(t);
    };
    const own: Receiver = (text) => {
      const id = Date.now() + Math.random();
      setItems((list) => [...list.slice(-KEPT), { id, text: String(text), closing: false }]);
      // Found by id, so a toast already pushed out is left alone.
      later(TOAST_CLOSING_MS, () =>
        setItems((list) => (list.some((t) => t.id === id) ? list.map((t) => (t.id === id ? { ...t, closing: true } : t)) : list)),
      );
      later(TOAST_REMOVE_MS, () => setItems((list) => (list.some((t) => t.id === id) ? list.filter((t) => t.id !== id) : list)));
    };
    receiver = own;
    return () => {
      if (receiver === own) receiver = null;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);

  return (
    <div className="toast-stack" aria-live="polite" aria-relevant="additions" aria-atomic="false">
      {items.map((t) => (
        <div key={t.id} role="status" className={t.closing ? "toast-item is-closing" : "toast-item"}>
          <span className="toast-icon" aria-hidden="true">
            <svg viewBox="0 0 16 16" width="14" height="14" fill="none">
              <rect x="2.5" y="2.5" width="11" height="11" rx="3" stroke="currentColor" strokeWidth="1.4" />
              <circle cx="8" cy="8" r="2.2" fill="currentColor" />
            </svg>
          </span>
          <span className="toast-text">{t.text}</span>
          <span className="toast-lifetime" aria-hidden="true" />
        </div>
      ))}
    </div>
  );
}

// No properties; while mounted it receives showToast. Redraws only on its own changes.
export const ToastStack = memo(ToastStackImpl);
