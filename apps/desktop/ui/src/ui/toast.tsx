// Placeholder until the page's toast stack lands: the same two exports, a plain list of texts.
import { useEffect, useState } from "react";

let receiver: ((text: string) => void) | null = null;

export function showToast(text: string): void {
  receiver?.(text);
}

export function ToastStack() {
  const [items, setItems] = useState<{ id: number; text: string }[]>([]);
  useEffect(() => {
    let next = 1;
    const own = (text: string) => {
      const id = next++;
      setItems((list) => [...list.slice(-3), { id, text: String(text) }]);
      setTimeout(() => setItems((list) => list.filter((t) => t.id !== id)), 4000);
    };
    receiver = own;
    return () => {
      if (receiver === own) receiver = null;
    };
  }, []);
  return (
    <div className="toast-stack" aria-live="polite">
      {items.map((t) => (
        <div key={t.id} role="status" className="toast-item">
          <span className="toast-text">{t.text}</span>
        </div>
      ))}
    </div>
  );
}
