// The English lesson's own cards: mistakes with their corrections, vocabulary and the teacher's
// phrases, each shown only when its list holds something.
import { MISTAKE_FIELDS, PHRASE_FIELDS, VOCABULARY_FIELDS, isObject, objectItems } from "./parse";
import { ReportCard } from "./ReportCard";
import { severityMark } from "./templates";

export interface LessonCardsProps {
  report: unknown;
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
        <ReportCard heading="Лексика на отработку" list>
          <ul className="report-rows">
            {vocabulary.map((v, i) => (
              <li key={i} className="report-row">
                <div className="report-row-main">
                  <span className="report-term">{v.term}</span>
                  <span className="report-muted">{" — " + v.translation}</span>
                </div>
                {v.example !== "" && <div className="report-note">{v.example}</div>}
              </li>
            ))}
          </ul>
        </ReportCard>
      )}
      {phrases.length > 0 && (
        <ReportCard heading="Обороты преподавателя" list>
          <ul className="report-rows">
            {phrases.map((p, i) => (
              <li key={i} className="report-row">
                <div className="report-row-main">
                  <span className="report-term">{p.phrase}</span>
                  <span>{" — " + p.translation}</span>
                </div>
                {p.when_to_use !== "" && <div className="report-note">{p.when_to_use}</div>}
              </li>
            ))}
          </ul>
        </ReportCard>
      )}
    </>
  );
}
