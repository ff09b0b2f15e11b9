// The report tab's column of cards: summary, the stored commitments, the call type's own fields,
// and for lessons the lesson cards.
import type { AnalysisView } from "../../../bridge/records";
import { LessonCards } from "./LessonCards";
import { isBlank, isObject, stringItems, type ReportObject } from "./parse";
import { ReportCard } from "./ReportCard";
import { templateFields, type TemplateField } from "./templates";

export interface ReportCardsProps {
  report: unknown;
  templateKey: string | null | undefined;
  analysis: Pick<AnalysisView, "commitments">;
}

function fieldHasContent(report: ReportObject, field: TemplateField): boolean {
  const value = report[field.key];
  return field.kind === "list" ? stringItems(value).length > 0 : !isBlank(value);
}

function holdsObject(value: unknown): boolean {
  return Array.isArray(value) && value.some(isObject);
}

export function reportHasContent(report: unknown, templateKey: string | null | undefined, commitmentCount: number): boolean {
  const r = isObject(report) ? report : {};
  return (
    (typeof r.summary === "string" && r.summary !== "") ||
    commitmentCount > 0 ||
    templateFields(templateKey).some((f) => fieldHasContent(r, f)) ||
    holdsObject(r.mistakes) ||
    holdsObject(r.vocabulary) ||
    holdsObject(r.teacher_phrases)
  );
}

export function ReportCards({ report, templateKey, analysis }: ReportCardsProps) {
  const r = isObject(report) ? report : {};
  const commitments = analysis.commitments ?? [];
  if (!reportHasContent(r, templateKey, commitments.length)) {
    return (
      <div className="report-cards">
        <section className="report-card report-empty">Отчёт пуст</section>
      </div>
    );
  }
  const summary = typeof r.summary === "string" ? r.summary : "";
  return (
    <div className="report-cards">
      {summary !== "" && (
        <ReportCard heading="Сводка">
          <p className="report-text is-summary">{summary}</p>
        </ReportCard>
      )}
      {commitments.length > 0 && (
        <ReportCard heading="Обещания и задачи" list>
          <ul className="report-rows">
            {commitments.map((c) => {
              const mine = c.direction === "mine";
              return (
                <li key={c.id} className="report-commitment">
                  <span
                    className={mine ? "report-arrow is-mine" : "report-arrow is-theirs"}
                    title={mine ? "Обещал я" : "Обещали мне"}
                  >
                    {mine ? "→" : "←"}
                  </span>{" "}
                  <span>{c.text}</span>
                  {c.due ? <span className="report-muted">{" · до " + c.due}</span> : null}
                </li>
              );
            })}
          </ul>
        </ReportCard>
      )}
      {templateFields(templateKey).map((field) => {
        const value = r[field.key];
        if (field.kind === "list") {
          const items = stringItems(value);
          if (items.length === 0) return null;
          return (
            <ReportCard key={field.key} heading={field.label} list>
              <ul className="report-bullets">
                {items.map((item, i) => (
                  <li key={i}>{item}</li>
                ))}
              </ul>
            </ReportCard>
          );
        }
        if (isBlank(value)) return null;
        return (
          <ReportCard key={field.key} heading={field.label}>
            <p className="report-text">{value as string}</p>
          </ReportCard>
        );
      })}
      {templateKey === "english_lesson" && <LessonCards report={r} />}
    </div>
  );
}
