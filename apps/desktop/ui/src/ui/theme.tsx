// The light and dark theme: stored under "ostrel-theme" (missing means dark), shown as the class
// "dark" on the root element. The page's inline script applies it before the first paint; this hook
// applies it again once mounted and switches it.
import { useCallback, useEffect, useState } from "react";

export const THEME_KEY = "ostrel-theme";

// Any stored text is kept as it is; only "dark" is dark, everything else paints light.
export type Theme = string;

function readTheme(): Theme {
  try {
    return localStorage.getItem(THEME_KEY) || "dark";
  } catch {
    return "dark";
  }
}

function applyTheme(theme: Theme): void {
  document.documentElement.classList.toggle("dark", theme === "dark");
}

export function useTheme(): { theme: Theme; toggle: () => void } {
  const [theme, setTheme] = useState<Theme>("dark");

  useEffect(() => {
    const stored = readTheme();
    setTheme(stored);
    applyTheme(stored);
  }, []);

  const toggle = useCallback(() => {
    setTheme((current) => {
      const next = current === "light" ? "dark" : "light";
      try {
        localStorage.setItem(THEME_KEY, next);
      } catch {
        // The switch still works for this run when the storage refuses.
      }
      applyTheme(next);
      return next;
    });
  }, []);

  return { theme, toggle };
}

// The pill switch of the header: knob at the right with a moon while dark, at the left with a sun
// while light; its label names the theme it switches to.
export function ThemeToggle() {
  const { theme, toggle } = useTheme();
  const dark = theme === "dark";
  const label = dark ? "Светлая тема" : "Тёмная тема";
  return (
    <button
      type="button"
      className={dark ? "theme-toggle is-dark" : "theme-toggle"}
      aria-label={label}
      title={label}
      onClick={toggle}
    >
      <span className="theme-toggle-knob" aria-hidden="true">
        {dark ? (
          <svg viewBox="0 0 16 16" width="14" height="14" fill="currentColor">
            <path d="M13.6 10.2A5.6 5.6 0 0 1 5.8 2.4a5.6 5.6 0 1 0 7.8 7.8Z" />
          </svg>
        ) : (
          <svg viewBox="0 0 16 16" width="14" height="14" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round">
            <circle cx="8" cy="8" r="2.8" fill="currentColor" stroke="none" />
            <path d="M8 1.2v1.6M8 13.2v1.6M1.2 8h1.6M13.2 8h1.6M3.2 3.2l1.1 1.1M11.7 11.7l1.1 1.1M3.2 12.8l1.1-1.1M11.7 4.3l1.1-1.1" />
          </svg>
        )}
      </span>
    </button>
  );
}
