// Stand-in until the page's theme switch lands: same exports.
import { useState } from "react";

export function useTheme(): { theme: string; toggle: () => void } {
  const [theme, setTheme] = useState(() => (document.documentElement.classList.contains("dark") ? "dark" : "light"));
  const toggle = () => {
    const next = theme === "light" ? "dark" : "light";
    document.documentElement.classList.toggle("dark", next === "dark");
    setTheme(next);
  };
  return { theme, toggle };
}

export function ThemeToggle() {
  const { theme, toggle } = useTheme();
  const label = theme === "dark" ? "Светлая тема" : "Тёмная тема";
  return <button type="button" className="theme-toggle" aria-label={label} title={label} onClick={toggle} />;
}
