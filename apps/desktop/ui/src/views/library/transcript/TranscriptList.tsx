// The transcript's lines, virtualised inside the tab's scrolling area: only the lines in view and
// eight beyond each edge exist; their positions are written straight into their styles.
import { memo, useCallback, useEffect, useInsertionEffect, useLayoutEffect, useMemo, useReducer, useRef, useState, type RefObject } from "react";
import { Virtualizer, elementScroll, observeElementOffset, observeElementRect, type Rect, type VirtualizerOptions } from "@tanstack/virtual-core";
import type { TranscriptSegment } from "../../../bridge/records";
import { TranscriptLine } from "./TranscriptLine";

export interface TranscriptListProps {
  lines: readonly TranscriptSegment[];
  // Index into `lines` of the line playing, or -1.
  activeIndex: number;
  onPlayLine: (segment: TranscriptSegment) => void;
  // The scrolling area the list lies in (default: the list's parent element).
  scrollRef?: RefObject<HTMLElement | null>;
}

export const ESTIMATED_LINE_PX = 78;
export const OVERSCAN_LINES = 8;

type ListVirtualizer = Virtualizer<HTMLElement, HTMLDivElement>;

const estimateSize = () => ESTIMATED_LINE_PX;

// What a scrolling area last measured, kept after its list is gone: the next list drawn there (the
// next recording's, another tab's) starts from that view, so its first commit already draws the
// lines in view and measures them in one layout. Without it the first commit drew the lines of an
// empty view, and the area's size, known only after that commit, drew them a second time.
interface View {
  rect: Rect;
  margin: number;
}
const lastViews = new WeakMap<Element, View>();
const viewOf = (scroller: Element): View => {
  let view = lastViews.get(scroller);
  if (!view) lastViews.set(scroller, (view = { rect: { width: 0, height: 0 }, margin: 0 }));
  return view;
};
const observeRect: VirtualizerOptions<HTMLElement, HTMLDivElement>["observeElementRect"] = (instance, cb) =>
  observeElementRect(instance, (rect) => {
    if (instance.scrollElement) viewOf(instance.scrollElement).rect = rect;
    cb(rect);
  });

// Drawn again only when its properties change (not on every tick of the player's position).
export const TranscriptList = memo(function TranscriptList({ lines, activeIndex, onPlayLine, scrollRef }: TranscriptListProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // A new key function exactly when the lines change, so the virtualizer re-keys its measurements then
  // and only then.
  const getItemKey = useMemo(() => (i: number) => lines[i]?.id ?? i, [lines]);
  const onPlayRef = useRef(onPlayLine);
  onPlayRef.current = onPlayLine;
  const play = useCallback((segment: TranscriptSegment) => onPlayRef.current(segment), []);
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const drawn = useRef("");
  const scrollElement = () => scrollRef?.current ?? listRef.current?.parentElement ?? null;
  // The view the list starts from: its area's last (read once, as the list is created).
  const [startView] = useState(() => {
    const scroller = scrollElement();
    return scroller ? lastViews.get(scroller) : undefined;
  });
  const margin = useRef(startView?.margin ?? 0);
  const marginFor = useRef<readonly TranscriptSegment[] | null>(null);
  // Set while a commit measures its new lines: their sizes are all read before any position is
  // written, so one layout serves every read (a write between two reads lays the page out again).
  const committing = useRef(false);
  // The frame that lets the lines drawn since the last frame skip their content when off screen.
  const freshFrame = useRef(0);

  const writePositions = (v: ListVirtualizer) => {
    const list = listRef.current;
    if (!list) return;
    list.style.height = `${v.getTotalSize()}px`;
    const items = v.getVirtualItems();
    if (items.length === 0) return;
    const first = items[0].index;
    for (const child of list.children) {
      const item = items[Number((child as HTMLElement).dataset.index) - first];
      if (item) (child as HTMLElement).style.transform = `translate3d(0, ${item.start - margin.current}px, 0)`;
    }
  };

  const options = (): VirtualizerOptions<HTMLElement, HTMLDivElement> => ({
    count: lines.length,
    getScrollElement: scrollElement,
    estimateSize,
    overscan: OVERSCAN_LINES,
    getItemKey,
    scrollMargin: margin.current,
    initialRect: startView?.rect,
    scrollToFn: elementScroll,
    observeElementRect: observeRect,
    observeElementOffset,
    onChange: (v) => {
      if (!committing.current) writePositions(v);
      const items = v.getVirtualItems();
      const range = items.length ? `${items[0].key}:${items[items.length - 1].key}:${items.length}` : "";
      if (range !== drawn.current) rerender();
    },
  });

  const [virtualizer] = useState(() => new Virtualizer(options()));
  // Another recording's lines (the selection and its analysis drawn in one commit) start at the
  // top, where the list may still be scrolled for the previous one's.
  const recording = lines[0]?.recording_id;
  const shownRecording = useRef(recording);
  const toTop = useRef(false);
  if (shownRecording.current !== recording) {
    shownRecording.current = recording;
    if ((virtualizer.scrollOffset ?? 0) !== 0) {
      virtualizer.scrollOffset = 0;
      toTop.current = true;
    }
  }
  virtualizer.setOptions(options());

  useInsertionEffect(() => {
    committing.current = true;
  });
  // Another recording's lines are drawn from the top (see above): the area goes there before
  // anything reads its offset. Written only when it was scrolled, as the write lays the page out.
  useInsertionEffect(() => {
    if (!toTop.current) return;
    toTop.current = false;
    const scroller = scrollElement();
    if (scroller) scroller.scrollTop = 0;
  });
  useLayoutEffect(() => virtualizer._didMount(), [virtualizer]);
  useLayoutEffect(() => {
    // Where the list starts inside the scrolling area's content: read when new lines are drawn, not
    // on every drawing (each read lays the page out).
    const list = listRef.current;
    const scroller = scrollElement();
    if (list && scroller && marginFor.current !== lines) {
      marginFor.current = lines;
      const offset = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop;
      viewOf(scroller).margin = offset;
      if (Math.abs(offset - margin.current) > 0.5) {
        margin.current = offset;
        virtualizer.setOptions(options());
      }
    }
    committing.current = false;
    virtualizer._willUpdate();
    writePositions(virtualizer);
    // A new line is created "is-fresh", which draws it in full (see the style): WebKit skips a new
    // content-visibility "auto" element until its next rendering update finds it on screen, so
    // the reads above would measure the 72 px placeholder, and a paint or snapshot before that
    // update would show the tab empty. The class goes in the second frame's callbacks: the first
    // frame has recorded each line's size (a line off screen then keeps its size when skipped),
    // and the rendering update that runs the callbacks also decides which lines are on screen,
    // so no frame shows a line skipped.
    if (!freshFrame.current && list?.querySelector(":scope > .is-fresh")) {
      freshFrame.current = requestAnimationFrame(() => {
        freshFrame.current = requestAnimationFrame(() => {
          freshFrame.current = 0;
          for (const item of listRef.current?.querySelectorAll(":scope > .is-fresh") ?? []) item.classList.remove("is-fresh");
        });
      });
    }
  });
  useEffect(() => () => cancelAnimationFrame(freshFrame.current), []);
  // The scrolling area's ref is attached after this list's layout effects on a first mount.
  useEffect(() => {
    virtualizer._willUpdate();
  });

  // A line already in view moves nothing, so no scroll is started for it (a started scroll reads the
  // page's layout in the frames that follow until it settles).
  useEffect(() => {
    if (activeIndex < 0 || activeIndex >= lines.length) return;
    const target = virtualizer.getOffsetForIndex(activeIndex, "auto");
    if (!target || target[1] === "auto" || Math.abs(target[0] - (virtualizer.scrollOffset ?? 0)) < 1) return;
    virtualizer.scrollToIndex(activeIndex, { align: "auto" });
  }, [virtualizer, activeIndex, lines.length]);

  const measure = useCallback((el: HTMLDivElement | null) => virtualizer.measureElement(el), [virtualizer]);

  const items = virtualizer.getVirtualItems();
  drawn.current = items.length ? `${items[0].key}:${items[items.length - 1].key}:${items.length}` : "";
  return (
    // Its height is set as it is drawn, before its lines are measured: the height makes the area
    // scroll, and its scroll bar narrows the lines. A line measured in an area without the bar
    // wraps again in the next frame, which then measures, places and lays the lines out again.
    <div ref={listRef} className="transcript-list" style={{ height: virtualizer.getTotalSize() }}>
      {items.map((item) => {
        const segment = lines[item.index];
        if (!segment) return null;
        return (
          // The class is set once, as the element is created, and never again: the frame above
          // takes it off, and React leaves an unchanged class name alone.
          <div key={item.key} ref={measure} data-index={item.index} className="transcript-item is-fresh">
            <TranscriptLine segment={segment} active={item.index === activeIndex} onPlay={play} />
          </div>
        );
      })}
    </div>
  );
});
