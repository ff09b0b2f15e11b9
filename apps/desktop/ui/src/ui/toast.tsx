// Stand-in until the page's toast stack lands: same exports, a plain list of lines.
import { useEffect, useState } from "react";

let receiver: ((text: string) => void) | null = null;

export function showToast(text: string): void {
  receiver?.(text);
}

export function ToastStack() {
  const [items, setItems] = useState<{ id: number; text: string }[]>([]);
  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const own = (text: string) => {
      const id = Date.now() + Math.random();
      setItems((list) => [...list.slice(-3), { id, text: String(text) }]);
      timers.push(setTimeout(() => setItems((list) => list.filter((t) => t.id !== id)), 4000));
    };
    receiver = own;
    return () => {
      if (receiver === own) receiver = null;
      timers.forEach(clearTimeout);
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
