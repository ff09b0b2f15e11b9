// The library: every recording in a searchable list on the left, the selected one's detail on the
// right. The frame owns the list, the selection and the actions; this view filters, keeps a
// selection present and loads the selected recording's analysis.
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { bridge, holdSubscription } from "../../bridge";
import type { AnalysisView, Recording } from "../../bridge";
import { showToast } from "../../ui/toast";
import { RecordingDetail } from "./RecordingDetail";
import { StatusBadge } from "./StatusBadge";
import type { LibraryItem } from "../../app/recordings";

export type { LibraryItem, StageProgress } from "../../app/recordings";

export type DetailTab = "transcript" | "report" | "stats";

export interface LibraryViewProps {
  items: LibraryItem[];
  rows: Recording[];
  selectedId: number | null | undefined;
  initialDetailTab: DetailTab;
  onSelect(id: number): void;
  onReveal(id: number): void;
  onRevealDeliverable(id: number): void;
  onBuildDeliverable(id: number): void;
  onProcessRecording(id: number): void;
}

export const SEARCH_PLACEHOLDER = "Найти запись…";
export const HOTKEY_HINT = "Пробел · ←/→ · [/] · 1/2/3 · Ctrl+C — реплика";

export function filterItems(items: LibraryItem[], search: string): LibraryItem[] {
  const query = search.trim().toLowerCase();
  if (query === "") return items;
  return items.filter((item) => item.title.toLowerCase().includes(query));
}

const LibraryRow = memo(function LibraryRow({
  item,
  selected,
  onPick,
}: {
  item: LibraryItem;
  selected: boolean;
  onPick(id: number): void;
}) {
  return (
    <button
      type="button"
      className={selected ? "library-row is-selected" : "library-row"}
      aria-current={selected ? "true" : undefined}
      data-id={item.id}
      onClick={() => onPick(item.id)}
    >
      <span className="library-row-line">
        <span className="library-row-dot" style={{ background: `var(--${item.tag})` }} aria-hidden="true" />
        <span className="library-row-title">{item.title}</span>
        {item.hasVideo ? (
          <span className="library-row-video" title="Есть видео" aria-label="Есть видео">
            <svg viewBox="0 0 16 16" width="13" height="13" fill="none" aria-hidden="true">
              <rect x="1.5" y="4" width="9" height="8" rx="1.6" stroke="currentColor" strokeWidth="1.3" />
              <path d="M10.5 7l4-2.2v6.4l-4-2.2z" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
            </svg>
          </span>
        ) : null}
        <StatusBadge status={item.status} analysisError={item.analysisError} progress={item.progress} />
      </span>
      <span className="library-row-meta">
        <span className="font-mono">{item.dur}</span>
        <span>{item.when}</span>
        {item.error ? <span className="library-row-broken">прервана</span> : null}
      </span>
    </button>
  );
});

export function LibraryView(props: LibraryViewProps) {
  const { items, rows, selectedId, initialDetailTab, onSelect } = props;
  const [search, setSearch] = useState("");
  const [showList, setShowList] = useState(false);
  const [analysis, setAnalysis] = useState<AnalysisView | null>(null);
  const [analysisLoading, setAnalysisLoading] = useState(false);
  const sequence = useRef(0);

  const deferredSearch = useDeferredValue(search);
  const visible = useMemo(() => filterItems(items, deferredSearch), [items, deferredSearch]);
  const hasSelection = selectedId !== null && selectedId !== undefined;

  // Keep something selected while anything is shown.
  useEffect(() => {
    if (!hasSelection && visible.length > 0) onSelect(visible[0].id);
  }, [hasSelection, visible, onSelect]);

  // The narrow layout goes back to the detail whenever the selection changes.
  useEffect(() => setShowList(false), [selectedId]);

  const position = hasSelection ? visible.findIndex((item) => item.id === selectedId) : -1;
  const hasPrev = position > 0;
  const hasNext = position >= 0 && position < visible.length - 1;
  const prevId = hasPrev ? visible[position - 1].id : null;
  const nextId = hasNext ? visible[position + 1].id : null;
  const onPrev = useCallback(() => {
    if (prevId !== null) onSelect(prevId);
  }, [prevId, onSelect]);
  const onNext = useCallback(() => {
    if (nextId !== null) onSelect(nextId);
  }, [nextId, onSelect]);

  // The selected recording's analysis: emptied at once on a new selection, loaded again (without
  // emptying) when its analysis finishes. Only the latest load may change the state.
  useEffect(() => {
    sequence.current += 1;
    setAnalysis(null);
    setAnalysisLoading(false);
    if (!hasSelection || !bridge.available()) return;
    const id = selectedId as number;
    let shown = true;
    const load = () => {
      const mine = ++sequence.current;
      setAnalysisLoading(true);
      bridge.getAnalysis(id).then(
        (view) => {
          if (shown && mine === sequence.current) setAnalysis(view);
        },
        (err) => {
          if (!shown || mine !== sequence.current) return;
          setAnalysis(null);
          showToast(String(err));
        },
      ).finally(() => {
        if (shown && mine === sequence.current) setAnalysisLoading(false);
      });
    };
    load();
    const release = holdSubscription(
      bridge.onAnalysisDone((done) => {
        if (shown && done.recording_id === id) load();
      }),
    );
    return () => {
      shown = false;
      sequence.current += 1;
      release();
    };
  }, [hasSelection, selectedId]);

  const pick = useCallback(
    (id: number) => {
      setShowList(false);
      onSelect(id);
    },
    [onSelect],
  );

  const row = hasSelection ? rows.find((r) => r.id === selectedId) : undefined;
  const selectedItem = hasSelection ? items.find((item) => item.id === selectedId) : undefined;
  const mobile = showList || !row ? "show-mobile-list" : "show-mobile-detail";

  return (
    <div className={`library-panes ${mobile}`}>
      <div className="library-columns">
        <section className="library-list-pane" aria-label="Записи">
          <div className="library-list">
            <div className="library-search">
              <input
                type="search"
                className="library-search-input"
                placeholder={SEARCH_PLACEHOLDER}
                aria-label={SEARCH_PLACEHOLDER}
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                spellCheck={false}
              />
              <span className="library-count font-mono" aria-label="Найдено записей">
                {visible.length}
              </span>
            </div>
            <div className="library-rows">
              {items.length === 0 ? (
                <p className="library-empty">Записей пока нет — запиши первый созвон</p>
              ) : visible.length === 0 ? (
                <p className="library-empty">Ничего не нашлось</p>
              ) : (
                visible.map((item) => <LibraryRow key={item.id} item={item} selected={item.id === selectedId} onPick={pick} />)
              )}
            </div>
            <p className="library-hint">{HOTKEY_HINT}</p>
          </div>
        </section>
        <section className="library-detail-pane" aria-label="Запись">
          <div className="library-detail">
            {row ? (
              <>
                <button type="button" className="library-mobile-back" onClick={() => setShowList(true)}>
                  <svg viewBox="0 0 16 16" width="14" height="14" fill="none" aria-hidden="true">
                    <path d="M10 3.5L5.5 8l4.5 4.5" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
                  </svg>
                  К списку
                </button>
                <RecordingDetail
                  row={row}
                  analysis={analysis}
                  analysisLoading={analysisLoading}
                  initialDetailTab={initialDetailTab}
                  progress={selectedItem?.progress ?? null}
                  onProcessRecording={props.onProcessRecording}
                  onReveal={props.onReveal}
                  onRevealDeliverable={props.onRevealDeliverable}
                  onBuildDeliverable={props.onBuildDeliverable}
                  onPrev={onPrev}
                  onNext={onNext}
                  hasPrev={hasPrev}
                  hasNext={hasNext}
                />
              </>
            ) : (
              <p className="library-no-selection">Выбери запись слева</p>
            )}
          </div>
        </section>
      </div>
    </div>
  );
}
