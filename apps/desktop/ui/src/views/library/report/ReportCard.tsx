// One card of the report column: a small upper-case heading over a text or a list.
import type { ReactNode } from "react";

export function ReportCard({ heading, list, children }: { heading: string; list?: boolean; children: ReactNode }) {
  return (
    <section className="report-card">
      <h3 className={list ? "report-card-heading is-list" : "report-card-heading"}>{heading}</h3>
      {children}
    </section>
  );
}
