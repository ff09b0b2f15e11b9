// Reading the stored report text, and what the cards take from it.

// Null or empty text gives null, as does text that is not JSON.
export function parseReportJson(text: string | null | undefined): unknown {
  if (text === null || text === undefined || text === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export type ReportObject = Record<string, unknown>;

export function isObject(value: unknown): value is ReportObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// The string elements of a list field (empty strings kept), or none when it is not an array.
export function stringItems(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

export function isBlank(value: unknown): boolean {
  return typeof value !== "string" || value.trim() === "";
}

// The object elements of an array, each of the named fields as text ("" when it is not a string).
export function objectItems<K extends string>(value: unknown, fields: readonly K[]): Record<K, string>[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).map((item) => {
    const row = {} as Record<K, string>;
    for (const f of fields) row[f] = typeof item[f] === "string" ? (item[f] as string) : "";
    return row;
  });
}

export const MISTAKE_FIELDS = ["said", "correct", "why", "severity"] as const;
export const VOCABULARY_FIELDS = ["term", "translation", "example"] as const;
export const PHRASE_FIELDS = ["phrase", "translation", "when_to_use"] as const;
