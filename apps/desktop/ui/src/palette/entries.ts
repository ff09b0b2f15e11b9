// The palette's entries and its search: every word of the query must appear in an entry's label,
// description, category or keywords; the entries keep their order.
import type { View } from "../app/keys";
import type { RecentRecording } from "../app/recordings";

export type PaletteIcon = "record" | "stop" | "library" | "settings" | "recent";

export interface PaletteItem {
  id: string;
  label: string;
  description: string;
  category: string;
  keywords: string;
  shortcut: string | null;
  icon: PaletteIcon;
  disabled?: boolean;
  run(): void;
}

export interface PaletteActions {
  toggleRecording(): void;
  navigate(view: View): void;
  openRecording(id: number): void;
}

export function normalizeSearch(text: string): string {
  return text.toLocaleLowerCase("ru-RU").replace(/ё/g, "е").trim();
}

export function toggleLabel(recording: boolean, transition: "starting" | "stopping" | null): string {
  if (transition === "starting") return "Запускаю запись…";
  if (transition === "stopping") return "Сохраняю запись…";
  return recording ? "Остановить запись" : "Начать запись";
}

export function paletteItems(
  recording: boolean,
  transition: "starting" | "stopping" | null,
  recent: readonly RecentRecording[],
  actions: PaletteActions,
): PaletteItem[] {
  return [
    {
      id: "toggle-recording",
      label: toggleLabel(recording, transition),
      description: recording ? "Завершить и сохранить текущий созвон" : "Перейти к записи и запустить захват",
      category: "Запись",
      keywords: "запись запустить начать остановить стоп сохранить record start stop",
      shortcut: "Ctrl R",
      icon: recording ? "stop" : "record",
      disabled: transition !== null,
      run: () => {
        actions.navigate("record");
        actions.toggleRecording();
      },
    },
    {
      id: "navigate-record",
      label: "Перейти к записи",
      description: "Предпросмотр, источник и уровень микрофона",
      category: "Навигация",
      keywords: "запись экран окно звук микрофон record",
      shortcut: "Alt 1",
      icon: "record",
      run: () => actions.navigate("record"),
    },
    {
      id: "navigate-library",
      label: "Открыть библиотеку",
      description: "Записи, расшифровки и отчёты",
      category: "Навигация",
      keywords: "библиотека история созвоны транскрипт отчет library",
      shortcut: "Alt 2",
      icon: "library",
      run: () => actions.navigate("library"),
    },
    {
      id: "navigate-settings",
      label: "Открыть настройки",
      description: "Аккаунт, ключи ИИ, хранилище и обновления",
      category: "Навигация",
      keywords: "настройки ключи папка аккаунт settings",
      shortcut: "Alt 3",
      icon: "settings",
      run: () => actions.navigate("settings"),
    },
    ...recent.slice(0, 3).map(
      (r): PaletteItem => ({
        id: "recent-" + r.id,
        label: r.title,
        description: r.meta,
        category: "Недавние",
        keywords: "недавняя последняя история запись созвон " + r.title + " " + r.meta,
        shortcut: null,
        icon: "recent",
        run: () => actions.openRecording(r.id),
      }),
    ),
  ];
}

export function searchItems(items: readonly PaletteItem[], query: string): readonly PaletteItem[] {
  const words = normalizeSearch(query)
    .split(/\s+/)
    .filter((w) => w !== "");
  if (words.length === 0) return items;
  return items.filter((item) => {
    const text = normalizeSearch([item.label, item.description, item.category, item.keywords].join(" "));
    return words.every((w) => text.includes(w));
  });
}
