// Minimal toast stack until the frame's own lands (same exports and signature): texts shown in
// order, each for four seconds.
import { useEffect, useState } from "react";

interface Toast {
  id: number;
  text: string;
}

let toasts: Toast[] = [];
let nextId = 1;
const listeners = new Set<(list: Toast[]) => void>();

function publish(list: Toast[]) {
  toasts = list;
  for (const listener of listeners) listener(toasts);
}

export function showToast(text: string): void {
  const toast = { id: nextId++, text };
  publish([...toasts, toast].slice(-4));
  setTimeout(() => publish(toasts.filter((t) => t.id !== toast.id)), 4000);
}

export function ToastStack() {
  const [list, setList] = useState(toasts);
  useEffect(() => {
    listeners.add(setList);
    return () => {
      listeners.delete(setList);
    };
  }, []);
  return (
    <div className="toast-stack" role="status" aria-live="polite">
      {list.map((t) => (
        <div key={t.id} className="toast-item">
          {t.text}
        </div>
      ))}
    </div>
  );
}
