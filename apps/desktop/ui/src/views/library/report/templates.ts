// What each call type's report shows, and the names of the call types.

export type FieldKind = "text" | "list";

export interface TemplateField {
  key: string;
  label: string;
  kind: FieldKind;
}

const text = (key: string, label: string): TemplateField => ({ key, label, kind: "text" });
const list = (key: string, label: string): TemplateField => ({ key, label, kind: "list" });

// The report fields shown after the summary and the commitments, in this order.
export const TemplateFields: Readonly<Record<string, readonly TemplateField[]>> = {
  sale: [
    text("deal_stage", "Этап сделки"),
    list("needs", "Потребности"),
    list("objections", "Возражения"),
    list("prices", "Цены"),
    list("agreements", "Договорённости"),
    text("next_step", "Следующий шаг"),
    text("deal_probability", "Вероятность сделки"),
  ],
  standup: [list("decisions", "Решения"), list("tasks", "Задачи"), list("open_questions", "Открытые вопросы")],
  interview: [
    list("strengths", "Сильные стороны"),
    list("weaknesses", "Слабые стороны"),
    list("red_flags", "Тревожные сигналы"),
    list("key_answers", "Ключевые ответы"),
    text("recommendation", "Рекомендация"),
  ],
  consult: [
    text("request", "Запрос"),
    text("scope", "Объём работ"),
    list("requirements", "Требования"),
    list("risks", "Риски"),
  ],
  english_lesson: [text("level_note", "Уровень"), list("drills", "Отработать к следующему уроку")],
};

export function templateFields(templateKey: string | null | undefined): readonly TemplateField[] {
  return templateKey && Object.hasOwn(TemplateFields, templateKey) ? TemplateFields[templateKey] : [];
}

export const TemplateLabels: Readonly<Record<string, string>> = {
  sale: "Продажа",
  standup: "Планёрка",
  interview: "Собеседование",
  consult: "Консультация",
  english_lesson: "Урок английского",
};

// An unknown key is shown as the key itself.
export function templateLabel(templateKey: string): string {
  return Object.hasOwn(TemplateLabels, templateKey) ? TemplateLabels[templateKey] : templateKey;
}

export interface SeverityMark {
  color: string;
  tooltip: string;
}

export const SeverityMarks: Readonly<Record<"blocking" | "noticeable" | "minor", SeverityMark>> = {
  blocking: { color: "--destructive", tooltip: "Мешает пониманию" },
  noticeable: { color: "--primary", tooltip: "Заметная ошибка" },
  minor: { color: "--muted-foreground", tooltip: "Мелочь" },
};

export function severityMark(severity: unknown): SeverityMark {
  return severity === "blocking" || severity === "noticeable" ? SeverityMarks[severity] : SeverityMarks.minor;
}
