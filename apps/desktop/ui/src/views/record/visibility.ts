// What the user can see: the page is visible and its window has the focus. The capture work of the
// record view runs only then.
export function visibleAndFocused(): boolean {
  return document.visibilityState === "visible" && document.hasFocus();
}

// Calls back on every change that can move the answer; gives the function that stops listening.
export function onVisibleAndFocusedChange(callback: () => void): () => void {
  document.addEventListener("visibilitychange", callback);
  window.addEventListener("focus", callback);
  window.addEventListener("blur", callback);
  return () => {
    document.removeEventListener("visibilitychange", callback);
    window.removeEventListener("focus", callback);
    window.removeEventListener("blur", callback);
  };
}
