export { parseReportJson } from "./parse";
export { TemplateFields, TemplateLabels, SeverityMarks, severityMark, templateFields, templateLabel } from "./templates";
export type { TemplateField, SeverityMark } from "./templates";
export { ReportCards, reportHasContent } from "./ReportCards";
export type { ReportCardsProps } from "./ReportCards";
export { LessonCards } from "./LessonCards";
export type { LessonCardsProps } from "./LessonCards";
