// Stand-in until the page's accent module lands: same exports.
import { useEffect } from "react";

export interface AccentChoice {
  id: string;
  label: string;
  swatch: string;
}

export const AccentPalette: readonly AccentChoice[] = [
  { id: "ember", label: "Огонь", swatch: "#e86f3a" },
  { id: "rose", label: "Роза", swatch: "#e85d8c" },
  { id: "violet", label: "Фиолет", swatch: "#8b6cf0" },
  { id: "sage", label: "Шалфей", swatch: "#5a9e7a" },
  { id: "sky", label: "Небо", swatch: "#3d8fd1" },
  { id: "gold", label: "Золото", swatch: "#d4a017" },
];

export function accentChoice(id: string | null | undefined): AccentChoice {
  return AccentPalette.find((a) => a.id === id) ?? AccentPalette[0];
}

export function applyAccent(id: string | null | undefined): void {
  const style = document.documentElement.style;
  style.removeProperty("--primary");
  style.setProperty("--primary", accentChoice(id).swatch);
}

export function useAccent(account: { accent?: string | null } | null | undefined): void {
  const id = account?.accent;
  useEffect(() => applyAccent(id), [id]);
}
