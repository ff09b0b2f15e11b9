// The English lesson's own cards: mistakes with their corrections, vocabulary and the teacher's
// phrases, each shown only when its list holds something.
import { MISTAKE_FIELDS, PHRASE_FIELDS, VOCABULARY_FIELDS, isObject, objectItems } from "./parse";
import { ReportCard } from "./ReportCard";
import { severityMark } from "./templates";

export interface LessonCardsProps {
  report: unknown;
}

interface TermRow {
  term: string;
  translation: string;
  note: string;
}

// A term in medium weight, " — " and its translation (the dash stands even when that is empty),
// and below it a note when there is one.
function TermRows({ heading, rows, mutedTranslation }: { heading: string; rows: TermRow[]; mutedTranslation?: boolean }) {
  return (
    <ReportCard heading={heading} list>
      <ul className="report-rows">
        {rows.map((r, i) => (
          <li key={i} className="report-row">
            <div className="report-row-main">
              <span className="report-term">{r.term}</span>
              <span className={mutedTranslation ? "report-muted" : undefined}>{" — " + r.translation}</span>
            </div>
            {r.note !== "" && <div className="report-note">{r.note}</div>}
          </li>
        ))}
      </ul>
    </ReportCard>
  );
}

export function LessonCards({ report }: LessonCardsProps) {
  const r = isObject(report) ? report : {};
  const mistakes = objectItems(r.mistakes, MISTAKE_FIELDS);
  const vocabulary = objectItems(r.vocabulary, VOCABULARY_FIELDS);
  const phrases = objectItems(r.teacher_phrases, PHRASE_FIELDS);
  return (
    <>
      {mistakes.length > 0 && (
        <ReportCard heading="Ошибки и как правильно" list>
          <ul className="report-rows">
            {mistakes.map((m, i) => {
              const mark = severityMark(m.severity);
              return (
                <li key={i} className="report-row">
                  <div className="report-row-main">
                    <span
                      className="lesson-severity"
                      title={mark.tooltip}
                      aria-label={mark.tooltip}
                      style={{ background: `var(${mark.color})` }}
                    />
                    <s className="report-muted">{m.said}</s>
                    <span className="report-muted"> → </span>
                    <span>{m.correct}</span>
                  </div>
                  {m.why !== "" && <div className="report-note">{m.why}</div>}
                </li>
              );
            })}
          </ul>
        </ReportCard>
      )}
      {vocabulary.length > 0 && (
        <TermRows
          heading="Лексика на отработку"
          rows={vocabulary.map((v) => ({ term: v.term, translation: v.translation, note: v.example }))}
          mutedTranslation
        />
      )}
      {phrases.length > 0 && (
        <TermRows
          heading="Обороты преподавателя"
          rows={phrases.map((p) => ({ term: p.phrase, translation: p.translation, note: p.when_to_use }))}
        />
      )}
    </>
  );
}
