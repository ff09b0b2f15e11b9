// The library: every recording in a searchable list on the left, the selected one's detail on the
// right. The frame owns the list, the selection and the actions; this view filters, keeps a
// selection present and loads the selected recording's analysis.
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { bridge, holdSubscription } from "../../bridge";
import type { AnalysisView, Recording } from "../../bridge";
import { showToast } from "../../ui/toast";
import { timingMark } from "../../ui/timingMarks";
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

export function filterItems(items: LibraryItem[], search: string, lowerTitles?: readonly string[]): LibraryItem[] {
  const query = search.trim().toLowerCase();
  if (query === "") return items;
  if (lowerTitles) return items.filter((_, i) => lowerTitles[i].includes(query));
  return items.filter((item) => item.title.toLowerCase().includes(query));
}

// The selected id for the rows: each row follows whether it is the selected one, so a new
// selection draws the two rows it concerns again and not the whole list.
class SelectionStore {
  private id: number | null | undefined;
  private readonly listeners = new Set<() => void>();
  constructor(id: number | null | undefined) {
    this.id = id;
  }
  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  get(): number | null | undefined {
    return this.id;
  }
  set(id: number | null | undefined): void {
    if (id === this.id) return;
    this.id = id;
    this.listeners.forEach((l) => l());
  }
}

const LibraryRow = memo(function LibraryRow({
  item,
  selection,
  onPick,
}: {
  item: LibraryItem;
  selection: SelectionStore;
  onPick(id: number): void;
}) {
  const selected = useSyncExternalStore(selection.subscribe, () => selection.get() === item.id);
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

// The list is drawn again only when the visible items change: not on a new selection (the rows
// concerned follow it themselves) nor when the selected recording's analysis arrives.
const LibraryRows = memo(function LibraryRows({
  empty,
  visible,
  selection,
  onPick,
}: {
  empty: boolean;
  visible: LibraryItem[];
  selection: SelectionStore;
  onPick(id: number): void;
}) {
  useLayoutEffect(() => timingMark("library-list-committed"), [visible]);
  return (
    <div className="library-rows">
      {empty ? (
        <p className="library-empty">Записей пока нет — запиши первый созвон</p>
      ) : visible.length === 0 ? (
        <p className="library-empty">Ничего не нашлось</p>
      ) : (
        visible.map((item) => <LibraryRow key={item.id} item={item} selection={selection} onPick={onPick} />)
      )}
    </div>
  );
});

interface LoadedAnalysis {
  id: number;
  view: AnalysisView | null;
  loading: boolean;
}

export function LibraryView(props: LibraryViewProps) {
  const { items, rows, selectedId, initialDetailTab, onSelect } = props;
  const [search, setSearch] = useState("");
  const [showList, setShowList] = useState(false);
  // The analysis belongs to the recording it was loaded for, so a new selection shows none from its
  // first drawing on (and the detail is never drawn with another recording's transcript).
  const [loaded, setLoaded] = useState<LoadedAnalysis | null>(null);
  const sequence = useRef(0);

  const deferredSearch = useDeferredValue(search);
  const lowerTitles = useMemo(() => items.map((item) => item.title.toLowerCase()), [items]);
  const visible = useMemo(() => filterItems(items, deferredSearch, lowerTitles), [items, deferredSearch, lowerTitles]);
  const hasSelection = selectedId !== null && selectedId !== undefined;
  const [selection] = useState(() => new SelectionStore(selectedId));
  useLayoutEffect(() => selection.set(selectedId), [selection, selectedId]);
  const current = hasSelection && loaded?.id === selectedId ? loaded : null;
  const analysis = current?.view ?? null;
  // Until the load for a new selection has begun (this commit's effect begins it), it counts as
  // loading.
  const analysisLoading = current ? current.loading : hasSelection && bridge.available();
  useLayoutEffect(() => timingMark("library-selection-committed"), [selectedId]);
  useLayoutEffect(() => {
    if (analysis) timingMark("library-analysis-committed");
  }, [analysis]);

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
    if (!hasSelection || !bridge.available()) {
      setLoaded(null);
      return;
    }
    const id = selectedId as number;
    let shown = true;
    const load = () => {
      const mine = ++sequence.current;
      setLoaded((was) => ({ id, view: was?.id === id ? was.view : null, loading: true }));
      bridge.getAnalysis(id).then(
        (view) => {
          timingMark("library-analysis-received");
          if (shown && mine === sequence.current) setLoaded({ id, view, loading: false });
        },
        (err) => {
          if (!shown || mine !== sequence.current) return;
          setLoaded({ id, view: null, loading: false });
          showToast(String(err));
        },
      );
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
            <LibraryRows empty={items.length === 0} visible={visible} selection={selection} onPick={pick} />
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
