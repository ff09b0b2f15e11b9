// The window's shortcuts, on every screen: Ctrl/Cmd+K for the palette, Escape, Alt+1..3 for the
// views and Ctrl+R for the recording. The first rule that applies ends the look-up.
export type View = "record" | "library" | "settings";

export interface GlobalKeyActions {
  paletteOpen(): boolean;
  setPaletteOpen(open: boolean): void;
  navigate(view: View): void;
  toggleRecording(): void;
}

const VIEW_KEYS: Record<string, View> = { "1": "record", "2": "library", "3": "settings" };

// Inputs that take typed text; a checkbox or a button does not.
const NOT_TYPED = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

export function isEditable(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement) return !NOT_TYPED.has(el.type);
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  return el instanceof HTMLElement && el.isContentEditable;
}

export function handleGlobalKey(e: KeyboardEvent, actions: GlobalKeyActions): void {
  const key = (e.key ?? "").toLowerCase();
  if ((e.ctrlKey || e.metaKey) && key === "k") {
    e.preventDefault();
    if (!e.repeat) actions.setPaletteOpen(!actions.paletteOpen());
    return;
  }
  if (key === "escape") {
    actions.setPaletteOpen(false);
    return;
  }
  if (actions.paletteOpen() || isEditable(document.activeElement)) return;
  if (e.altKey && !e.ctrlKey && !e.metaKey && Object.hasOwn(VIEW_KEYS, key)) {
    e.preventDefault();
    if (!e.repeat) actions.navigate(VIEW_KEYS[key]);
    return;
  }
  if (e.ctrlKey && !e.altKey && !e.metaKey && key === "r") {
    // Keeps the page from reloading.
    e.preventDefault();
    if (e.repeat) return;
    actions.toggleRecording();
    actions.navigate("record");
  }
}
