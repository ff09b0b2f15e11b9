// The microphone meter's arithmetic: a level that rises at once and falls smoothly, shown on a
// square-root scale so quiet speech still moves the bar.
export function smoothLevel(previous: number, level: number): number {
  return level >= previous ? level : 0.7 * previous + 0.3 * level;
}

export function shownLevel(smoothed: number): number {
  return Math.min(100, Math.round(Math.sqrt(Math.max(0, smoothed)) * 140));
}

export const METER_LOUD = "var(--primary)";
export const METER_QUIET = "color-mix(in oklab, var(--primary) 75%, var(--ember))";

export function meterColor(shown: number): string {
  return shown > 85 ? METER_LOUD : METER_QUIET;
}

export function meterCaption(shown: number): string {
  return shown > 8 ? "Слышу вас" : "Скажите что-нибудь";
}
