// The library: every recording in a searchable list on the left, the selected one's detail on the
// right. The frame owns the list, the selection and the actions; this view filters, keeps a
// selection present and loads the selected recording's analysis.
import { memo, startTransition, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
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

// A row is four elements at most (the button, the title, the second line, the badge; the video
// mark and "прервана" only where they apply): the dot and the duration are drawn by the sheet. The
// list holds one per recording and the real window computes style for every one of them.
function LibraryRow({ item, onPick }: { item: LibraryItem; onPick(id: number): void }) {
  return (
    <button type="button" className={`library-row ${item.tag}`} data-id={item.id} onClick={() => onPick(item.id)}>
      <span className="library-row-title">{item.title}</span>
      {item.hasVideo ? <span className="library-row-video" title="Есть видео" aria-label="Есть видео" /> : null}
      <StatusBadge status={item.status} analysisError={item.analysisError} progress={item.progress} />
      <span className="library-row-meta" data-dur={item.dur}>
        {item.when}
        {item.error ? <span className="library-row-broken">прервана</span> : null}
      </span>
    </button>
  );
}

// The frame builds every item again whenever any progress changes; a row is drawn again only when
// what it shows changed.
function sameRow(a: { item: LibraryItem; onPick(id: number): void }, b: { item: LibraryItem; onPick(id: number): void }): boolean {
  if (a.onPick !== b.onPick) return false;
  const x = a.item;
  const y = b.item;
  return (
    x === y ||
    (x.id === y.id &&
      x.title === y.title &&
      x.dur === y.dur &&
      x.when === y.when &&
      x.tag === y.tag &&
      x.error === y.error &&
      x.hasVideo === y.hasVideo &&
      x.status === y.status &&
      x.analysisError === y.analysisError &&
      x.progress?.stage === y.progress?.stage &&
      x.progress?.percent === y.progress?.percent)
  );
}

const MemoRow = memo(LibraryRow, sameRow);

// A chunk of rows in a box of its own, which the real window skips as a whole while it is out of
// view: its rows then cost nothing when the page re-checks its skipped content (on every edit in
// any text field). Its size out of view is set from the rows it shows (see chunkHeight). The box
// sits in a plain slot that takes what a search changes about the box as a whole (its held height,
// its veil, its place out of the flow): a style change on the box itself costs the real window
// several times more than on the slot. Below the box, the rest of the slot (empty unless the slot
// is held taller than the box) tells when that part comes into view.
const RowChunk = memo(function RowChunk({ items, onPick }: { items: readonly LibraryItem[]; onPick(id: number): void }) {
  return (
    <div className="library-slot">
      <div className="library-chunk" style={{ containIntrinsicBlockSize: chunkHeight(items.length) }}>
        {items.map((item) => (
          <MemoRow key={item.id} item={item} onPick={onPick} />
        ))}
      </div>
      <div className="library-slot-rest" />
    </div>
  );
});

// What a chunk of this many shown rows measures out of view: the rows' own size out of view (64 px,
// the sheet's) and the gaps between them (0.25rem).
const ROW_PX = 64;
const GAP_PX = 4;
function chunkHeight(shown: number): string {
  return `${Math.max(0, shown * (ROW_PX + GAP_PX) - GAP_PX)}px`;
}

// Entering the library puts this many rows in place with the selection and the detail (more than
// a tall window shows), and the rest follow in chunks once the detail has its analysis, one chunk
// per frame, so the window answers between them. That holds for a selection further down too: the
// list opens at its top, and its row is marked when its chunk arrives.
export const FIRST_ROWS = 100;
export const ROW_CHUNK = 500;
// Rows a search brings back beyond the first FIRST_ROWS shown come back this many per painted frame:
// each such frame costs the real window their style, and a key typed meanwhile waits behind it.
const REVEAL_ROWS = 200;
// While keys are typed, rows left out in boxes out of view are still hidden, this many after each
// painted frame with no key in it (every key costs the real window in proportion to the rows still
// laid out), and none is brought back.
const HIDE_ROWS = 200;
// How long an analysis asked for on a click may wait for the selection's commit to take it.
const EARLY_ASK_MS = 1000;
// How long a click's selection waits for the analysis asked for on it, so that the row, the header
// and the transcript are drawn in one commit instead of first with "Загружаю…" (the program answers
// a long transcript in 20-35 ms). Past it the selection is made, loading as any other.
export const CLICK_HOLD_MS = 80;
// A chunk waits for the selected recording's analysis at most this long.
const CHUNK_WAIT_MS = 1500;

// Chunk boundaries over the items: the first chunk, then ROW_CHUNK rows each.
function chunksOf(items: readonly LibraryItem[]): (readonly LibraryItem[])[] {
  const chunks: (readonly LibraryItem[])[] = [items.slice(0, FIRST_ROWS)];
  for (let at = FIRST_ROWS; at < items.length; at += ROW_CHUNK) chunks.push(items.slice(at, at + ROW_CHUNK));
  return chunks;
}

// The row of the item at this index, in its chunk's box.
function rowAt(list: HTMLElement | null, at: number): HTMLElement | undefined {
  const chunk = at < FIRST_ROWS ? 0 : 1 + Math.floor((at - FIRST_ROWS) / ROW_CHUNK);
  const offset = at < FIRST_ROWS ? at : (at - FIRST_ROWS) % ROW_CHUNK;
  return list?.children[chunk]?.firstElementChild?.children[offset] as HTMLElement | undefined;
}

// While a box is skipped, both engines size it as it was when last laid out, whatever its rows
// since (the size `content-visibility: auto` remembers): after a search the list's length would be
// wrong until each such box is scrolled to. So while a box is skipped its slot takes the box's size
// out of view as its height, clipping the box to it, until the box is laid out again (told by
// `contentvisibilityautostatechange`); a box being laid out sizes itself. Should the slot's part
// below a shorter box come into view first, the box is made as tall as its slot, so that it is in
// view and laid out in the next frame. That costs the slot's own style only, where laying the box
// out in full for a frame cost the real window its rows' style.
const skipped = new WeakMap<HTMLElement, boolean>();
const boxShown = new WeakMap<HTMLElement, number>();
// The rows of each box the search shows, by place in the box. A box out of view gets them
// written in later frames (each row shown or hidden costs the real window its style and
// renderers, which for thousands of rows kept the window busy for a second after a key);
// meanwhile it is drawn fully transparent, so none of the rows the search leaves out is seen
// should it come into view first, and those rows are hidden as soon as it does.
const wanted = new WeakMap<HTMLElement, readonly boolean[]>();
function setShown(box: HTMLElement, shown: number, hidesPending: boolean): void {
  const slot = box.parentElement as HTMLElement;
  // A box with no row shown leaves no gap behind. While it still has rows to hide (taking them
  // out of the rendering at once costs as much as hiding them one by one) it is taken out of the
  // list's flow and far out of view, until they are hidden.
  const gone = shown === 0 && !hidesPending;
  if (slot.hidden !== gone) slot.hidden = gone;
  const away = shown === 0 && hidesPending ? "absolute" : "";
  if (slot.style.position !== away) {
    slot.style.position = away;
    slot.style.top = away ? "-100000px" : "";
  }
  // Not drawn, yet seen by the window as in view or not (a clip would keep it skipped).
  const veil = hidesPending ? "0" : "";
  if (slot.style.opacity !== veil) slot.style.opacity = veil;
  boxShown.set(box, shown);
  if (skipped.get(box) === true) holdSize(box);
  else sizeOutOfView(box);
}
// The size a box takes once skipped again, kept up to date while it is laid out.
function sizeOutOfView(box: HTMLElement): void {
  const height = chunkHeight(boxShown.get(box) ?? box.children.length);
  if (box.style.containIntrinsicBlockSize !== height) box.style.containIntrinsicBlockSize = height;
}
function holdSize(box: HTMLElement): void {
  const slot = box.parentElement as HTMLElement;
  const height = chunkHeight(boxShown.get(box) ?? box.children.length);
  if (slot.style.height !== height) {
    slot.style.height = height;
    slot.style.overflow = "clip";
  }
}
// Writes up to `budget` of the box's rows that differ from what the search shows, in order (with
// `hidesOnly`, only the rows it leaves out): the number written, whether none is left, and whether
// any it leaves out is left.
function writeRows(box: HTMLElement, budget: number, hidesOnly = false): { written: number; done: boolean; hidesLeft: boolean } {
  const want = wanted.get(box);
  if (!want) return { written: 0, done: true, hidesLeft: false };
  const rows = box.children;
  let written = 0;
  let left = false;
  let hidesLeft = false;
  for (let k = 0; k < want.length && k < rows.length; k++) {
    const row = rows[k] as HTMLElement;
    if (row.hidden === !want[k]) continue;
    if (written === budget || (hidesOnly && want[k])) {
      left = true;
      if (!want[k]) hidesLeft = true;
      continue;
    }
    row.hidden = !want[k];
    written++;
  }
  setShown(box, boxShown.get(box) ?? 0, hidesLeft);
  return { written, done: !left, hidesLeft };
}
function skipChanged(event: Event): void {
  const target = event.target as HTMLElement;
  const now = (event as ContentVisibilityAutoStateChangeEvent).skipped;
  if (target.classList.contains("library-slot-rest")) {
    const slot = target.parentElement as HTMLElement;
    const box = slot.firstElementChild as HTMLElement;
    if (!now && slot.style.height !== "" && skipped.get(box) === true) box.style.height = slot.style.height;
    return;
  }
  const box = target;
  if (!box.classList.contains("library-chunk")) return;
  skipped.set(box, now);
  if (now) return;
  const slot = box.parentElement as HTMLElement;
  if (slot.style.height !== "") {
    slot.style.removeProperty("height");
    slot.style.removeProperty("overflow");
  }
  if (box.style.height !== "") box.style.removeProperty("height");
  sizeOutOfView(box);
  // In view with rows still to hide: they go at once.
  if (slot.style.opacity !== "") writeRows(box, Infinity, true);
}

// A row the search leaves out stays in place until its box is written, and so in the tab order.
// Focus that lands on one goes on in the same direction to the next row the search shows, or past
// the list when none is left that way: the row would be hidden as its box came into view, taking
// the focus with it.
const TABBABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';
function focusLanded(event: FocusEvent): void {
  const row = event.target as HTMLElement;
  const box = row.parentElement as HTMLElement | null;
  const want = box ? wanted.get(box) : undefined;
  if (!box || !want || !row.classList.contains("library-row")) return;
  const at = Array.prototype.indexOf.call(box.children, row) as number;
  if (want[at] !== false) return;
  const from = event.relatedTarget as Node | null;
  const back = from !== null && (row.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  const next = nextTabStop(box, at, back);
  if (next) next.focus();
  else row.blur();
}
function nextTabStop(box: HTMLElement, at: number, back: boolean): HTMLElement | null {
  const list = box.parentElement?.parentElement as HTMLElement;
  const boxes = [...list.querySelectorAll<HTMLElement>(":scope > .library-slot > .library-chunk")];
  const step = back ? -1 : 1;
  for (let b = boxes.indexOf(box), k = at + step; b >= 0 && b < boxes.length; b += step, k = back ? (boxes[b]?.children.length ?? 0) - 1 : 0) {
    const rows = boxes[b].children;
    const want = wanted.get(boxes[b]);
    if ((boxes[b].parentElement as HTMLElement).hidden) continue;
    for (; k >= 0 && k < rows.length; k += step) {
      const row = rows[k] as HTMLElement;
      if (!row.hidden && want?.[k] !== false) return row;
    }
  }
  const beyond = [...document.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (e) =>
      !list.contains(e) &&
      (list.compareDocumentPosition(e) & (back ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING)) !== 0 &&
      e.getClientRects().length > 0,
  );
  return (back ? beyond[beyond.length - 1] : beyond[0]) ?? null;
}

// The last key typed anywhere in the page: steps that put rows in place or bring them back wait
// until no key has come for a while, so that a key does not wait behind one (a key's editing lays
// out the rows a step changed, and its list waits behind the step's frame).
let typedAt = -Infinity;
const QUIET_MS = 300;
function noteTyping(): void {
  typedAt = performance.now();
}

// After the frame showing the last change has been painted.
function afterPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(run, 0)));
  return () => {
    cancelAnimationFrame(frame);
    if (timer !== undefined) clearTimeout(timer);
  };
}

// After a painted frame with no key typed for `quiet` ms (the default: since the call).
function afterQuietPaint(run: () => void, quiet?: number): () => void {
  let cancel = () => {};
  const wait = () => {
    const since = performance.now();
    cancel = afterPaint(() => (typedAt > (quiet === undefined ? since : performance.now() - quiet) ? wait() : run()));
  };
  wait();
  return () => cancel();
}

// Every item has a row once mounting is done, in list order; the search hides the rows it does not
// show, and the selected row is marked, both on the elements themselves: a keystroke or a new
// selection changes a few attributes instead of drawing thousands of rows again.
const LibraryRows = memo(function LibraryRows({
  items,
  visible,
  selectedId,
  waiting,
  onPick,
}: {
  items: LibraryItem[];
  visible: LibraryItem[];
  selectedId: number | null | undefined;
  // The detail is still loading its analysis: further chunks wait for it.
  waiting: boolean;
  onPick(id: number): void;
}) {
  const list = useRef<HTMLDivElement>(null);
  const chunks = useMemo(() => chunksOf(items), [items]);
  const [mountedChunks, setMountedChunks] = useState(1);
  const mountedRows = Math.min(items.length, chunks.slice(0, mountedChunks).reduce((n, c) => n + c.length, 0));
  const indexOf = useMemo(() => new Map(items.map((item, i) => [item.id, i])), [items]);
  const marked = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const el = list.current;
    // The event does not bubble; the rows have it too.
    el?.addEventListener("contentvisibilityautostatechange", skipChanged, { capture: true, passive: true });
    el?.addEventListener("focusin", focusLanded);
    document.addEventListener("keydown", noteTyping, { capture: true, passive: true });
    document.addEventListener("input", noteTyping, { capture: true, passive: true });
    return () => {
      el?.removeEventListener("contentvisibilityautostatechange", skipChanged, { capture: true });
      el?.removeEventListener("focusin", focusLanded);
      document.removeEventListener("keydown", noteTyping, { capture: true });
      document.removeEventListener("input", noteTyping, { capture: true });
    };
  }, []);

  useEffect(() => {
    if (mountedChunks >= chunks.length) return;
    const next = () => startTransition(() => setMountedChunks((n) => n + 1));
    if (!waiting) return afterPaint(() => afterQuietPaint(next, QUIET_MS));
    const timer = setTimeout(next, CHUNK_WAIT_MS);
    return () => clearTimeout(timer);
  }, [mountedChunks, chunks.length, waiting]);

  // The rows the search shows. In the boxes being laid out, the rows it leaves out are hidden at
  // once and the first FIRST_ROWS it shows are shown at once; the rest is written from the top
  // after each painted frame, REVEAL_ROWS rows, or while keys are typed HIDE_ROWS of those left out.
  const pending = useRef<{ boxes: HTMLElement[]; cancel: (() => void) | null }>({ boxes: [], cancel: null });
  useEffect(() => () => pending.current.cancel?.(), []);
  useLayoutEffect(() => {
    const boxes = list.current?.querySelectorAll<HTMLElement>(":scope > .library-slot > .library-chunk");
    if (!boxes) return;
    const later: HTMLElement[] = [];
    // The visible items are the items in order, less those the search leaves out.
    const all = visible === items;
    let shownAbove = 0;
    let i = 0;
    let j = 0;
    for (const box of boxes) {
      const rows = box.children;
      const want: boolean[] = [];
      for (let k = 0; k < rows.length && i < mountedRows; k++, i++) {
        const shown = all || (j < visible.length && visible[j] === items[i]);
        if (shown && !all) j++;
        want.push(shown);
      }
      wanted.set(box, want);
      const shownHere = want.reduce((n, w) => (w ? n + 1 : n), 0);
      const deferred = skipped.get(box) === true;
      let hides = false;
      let rest = false;
      for (let k = 0; k < want.length; k++) {
        const row = rows[k] as HTMLElement;
        if (!want[k]) {
          if (row.hidden) continue;
          if (deferred) hides = true;
          else row.hidden = true;
          continue;
        }
        if (!row.hidden) shownAbove++;
        else if (!deferred && shownAbove < FIRST_ROWS) {
          row.hidden = false;
          shownAbove++;
        } else rest = true;
      }
      setShown(box, shownHere, hides);
      if (hides || rest) later.push(box);
    }
    const work = pending.current;
    work.cancel?.();
    work.cancel = null;
    work.boxes = later;
    const step = () => {
      const typing = performance.now() - typedAt < QUIET_MS;
      let budget = typing ? HIDE_ROWS : REVEAL_ROWS;
      for (let at = 0; budget > 0 && at < work.boxes.length; ) {
        const { written, done, hidesLeft } = writeRows(work.boxes[at], budget, typing);
        budget -= written;
        if (done) work.boxes.splice(at, 1);
        else if (!hidesLeft) at++;
      }
      // Laid out now, so that a key typed before the next frame does not pay for them.
      if (typing && budget < HIDE_ROWS) void list.current?.offsetHeight;
      // Only rows to bring back left: they wait for the typing to stop.
      work.cancel = work.boxes.length === 0 ? null : afterQuietPaint(step, typing && budget === HIDE_ROWS ? QUIET_MS : undefined);
    };
    if (later.length > 0) work.cancel = afterQuietPaint(step);
  }, [items, visible, mountedRows]);

  useLayoutEffect(() => {
    const at = selectedId === null || selectedId === undefined ? undefined : indexOf.get(selectedId);
    const row = at !== undefined && at < mountedRows ? rowAt(list.current, at) : undefined;
    if (marked.current === row && row?.isConnected) return;
    if (marked.current) {
      marked.current.classList.remove("is-selected");
      marked.current.removeAttribute("aria-current");
    }
    marked.current = row ?? null;
    if (row) {
      row.classList.add("is-selected");
      row.setAttribute("aria-current", "true");
    }
  }, [selectedId, indexOf, mountedRows]);

  useLayoutEffect(() => timingMark("library-list-committed"), [visible]);
  return (
    <div className="library-rows" ref={list}>
      {chunks.slice(0, mountedChunks).map((chunk, i) => (
        <RowChunk key={i} items={chunk} onPick={onPick} />
      ))}
      {items.length === 0 ? (
        <p className="library-empty">Записей пока нет — запиши первый созвон</p>
      ) : visible.length === 0 ? (
        <p className="library-empty">Ничего не нашлось</p>
      ) : null}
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
  // A selection made by the user asks for its analysis at once, before React's commit, and the
  // load below takes that answer over (it would otherwise ask only after the commit's paint).
  const early = useRef<{ id: number; answer: Promise<AnalysisView>; at: number } | null>(null);
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;
  const askEarly = useCallback((id: number) => {
    if (!bridge.available() || id === selectedRef.current) return null;
    const answer = bridge.getAnalysis(id);
    answer.catch(() => {}); // its failure is shown by the load that takes it over
    return (early.current = { id, answer, at: performance.now() });
  }, []);
  // A click's selection waiting for its analysis (any later selection ends the wait), and the
  // analysis a click's selection came with, for the load of that selection to keep.
  const held = useRef<{ cancel(): void; select(): void } | null>(null);
  const brought = useRef<{ id: number; view: AnalysisView } | null>(null);
  const dropHold = useCallback(() => {
    held.current?.cancel();
    held.current = null;
  }, []);
  // The view closing ends the wait with the selection made.
  useEffect(
    () => () => {
      const wait = held.current;
      dropHold();
      wait?.select();
    },
    [dropHold],
  );
  // An analysis finished after the early ask may not be in its answer.
  useEffect(() => {
    if (!bridge.available()) return;
    return holdSubscription(
      bridge.onAnalysisDone((done) => {
        if (early.current?.id === done.recording_id) early.current = null;
        if (brought.current?.id === done.recording_id) brought.current = null;
      }),
    );
  }, []);

  const deferredSearch = useDeferredValue(search);
  const lowerTitles = useMemo(() => items.map((item) => item.title.toLowerCase()), [items]);
  const visible = useMemo(() => filterItems(items, deferredSearch, lowerTitles), [items, deferredSearch, lowerTitles]);
  const hasSelection = selectedId !== null && selectedId !== undefined;
  const current = hasSelection && loaded?.id === selectedId ? loaded : null;
  const analysis = current?.view ?? null;
  // Until the load for a new selection has begun (this commit's effect begins it), it counts as
  // loading.
  const analysisLoading = current ? current.loading : hasSelection && bridge.available();
  const loadedRef = useRef(loaded);
  loadedRef.current = loaded;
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
  // A step selects at once: it goes from the selection drawn, so a held one would make quick
  // steps go nowhere. It ends a click's wait (the later choice wins).
  const onPrev = useCallback(() => {
    if (prevId === null) return;
    dropHold();
    askEarly(prevId);
    onSelect(prevId);
  }, [prevId, onSelect, askEarly, dropHold]);
  const onNext = useCallback(() => {
    if (nextId === null) return;
    dropHold();
    askEarly(nextId);
    onSelect(nextId);
  }, [nextId, onSelect, askEarly, dropHold]);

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
    const came = brought.current?.id === id ? brought.current : null;
    brought.current = null;
    const load = () => {
      const mine = ++sequence.current;
      setLoaded((was) => ({ id, view: was?.id === id ? was.view : null, loading: true }));
      // Only an answer asked for this very selection: one left over (a click undone before its
      // commit) may be old.
      const ahead = early.current?.id === id && performance.now() - early.current.at < EARLY_ASK_MS ? early.current.answer : null;
      early.current = null;
      (ahead ?? bridge.getAnalysis(id)).then(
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
    if (came === null) load();
    // Drawn with the selection already; put back should a load of the one before have replaced it.
    else if (loadedRef.current?.id !== id || loadedRef.current.view !== came.view) setLoaded({ id, view: came.view, loading: false });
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

  // A click: the row is marked, the narrow layout goes back to the detail and the detail is drawn
  // once the analysis asked for on the click is in, together; or after CLICK_HOLD_MS without it
  // (then loading, as any selection). The answer is taken only while its ask is still the latest
  // and no "analysis-done" for the recording came since; a failure selects at once and the load
  // takes the failure over (and its toast).
  const pick = useCallback(
    (id: number) => {
      dropHold();
      const select = () => {
        setShowList(false);
        onSelect(id);
      };
      const ask = askEarly(id);
      if (!ask) return select();
      let over = false;
      const timer = setTimeout(() => settle(null), CLICK_HOLD_MS);
      const wait = {
        cancel: () => {
          over = true;
          clearTimeout(timer);
        },
        select,
      };
      held.current = wait;
      const settle = (view: AnalysisView | null) => {
        if (over) return;
        dropHold();
        if (view !== null && early.current === ask) {
          timingMark("library-analysis-received");
          early.current = null;
          // Loads still under way for the selection being left can no longer change the state.
          sequence.current += 1;
          brought.current = { id, view };
          setLoaded({ id, view, loading: false });
        }
        select();
      };
      ask.answer.then(settle, () => settle(null));
    },
    [onSelect, askEarly, dropHold],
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
            <LibraryRows items={items} visible={visible} selectedId={selectedId} waiting={analysisLoading} onPick={pick} />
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
