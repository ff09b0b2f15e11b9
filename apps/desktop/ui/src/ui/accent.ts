// The accent follows the signed-in account: its id picks a swatch, written as the root element's
// inline "--primary", which wins over both themes' values.
import { useEffect } from "react";

export interface AccentChoice {
  id: string;
  label: string;
  swatch: string;
}

// The first entry is the fallback.
export const AccentPalette: readonly AccentChoice[] = [
  { id: "ember", label: "Огонь", swatch: "#e86f3a" },
  { id: "rose", label: "Роза", swatch: "#e85d8c" },
  { id: "violet", label: "Фиолет", swatch: "#8b6cf0" },
  { id: "sage", label: "Шалфей", swatch: "#5a9e7a" },
  { id: "sky", label: "Небо", swatch: "#3d8fd1" },
  { id: "gold", label: "Золото", swatch: "#d4a017" },
];

// An empty, missing or unknown id gives the first entry.
export function accentChoice(id: string | null | undefined): AccentChoice {
  return AccentPalette.find((a) => a.id === id) ?? AccentPalette[0];
}

export function applyAccent(id: string | null | undefined): void {
  const style = document.documentElement.style;
  style.removeProperty("--primary");
  style.setProperty("--primary", accentChoice(id).swatch);
}

// Applies the account's accent at mount and whenever it changes ("ember" with no account).
export function useAccent(account: { accent?: string | null } | null | undefined): void {
  const id = account?.accent;
  useEffect(() => applyAccent(id), [id]);
}
