// The selected recording: header with its actions, the delivery panels, the player with waveform,
// progress track and transport, and the transcript, report and share-of-speech tabs. While shown,
// window keys drive the player and the navigation.
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ReactNode, SyntheticEvent } from "react";
import { bridge, formatDuration, formatWhen, isProcessing, PROCESSABLE_STATUSES, recordingTitle, stageLabel } from "../../bridge";
import type { AnalysisView, Recording, TranscriptSegment } from "../../bridge";
import type { DetailTab, StageProgress } from "./LibraryView";
import {
  AUDIO_ERROR_TEXT,
  VIDEO_ERROR_TEXT,
  markedIndexes,
  mediaPreload,
  mediaSources,
  nextRate,
  percentOf,
  waveformTrack,
  type MediaSourceId,
} from "./media";
import { ReportCards, parseReportJson, templateLabel } from "./report";
import {
  SpeakerStatsPanel,
  TranscriptList,
  activeLineIndex,
  buildSpeechRuns,
  copySegment,
  copyWholeTranscript,
  downloadTranscriptSrt,
  downloadTranscriptTxt,
  filterTranscript,
  isMeSpeaker,
  searchableLines,
  speakerBands,
  speakerStats,
  type ExportHeader,
  type SearchableLine,
  type SpeakerFilter,
} from "./transcript";
import { NorvanePushDialog, useNorvanePanel } from "./panels/NorvanePushDialog";
import { TelegramSendDialog, useTelegramPanel } from "./panels/TelegramSendDialog";
import { useWaveform } from "./waveformRequests";
import { timingMark } from "../../ui/timingMarks";
import { WaveformBar } from "./WaveformBar";

export interface RecordingDetailProps {
  row: Recording;
  analysis: AnalysisView | null;
  analysisLoading: boolean;
  initialDetailTab: DetailTab;
  progress: StageProgress | null | undefined;
  onProcessRecording(id: number): void;
  onReveal(id: number): void;
  onRevealDeliverable(id: number): void;
  onBuildDeliverable(id: number): void;
  onPrev(): void;
  onNext(): void;
  hasPrev: boolean;
  hasNext: boolean;
}

const NO_SEGMENTS: TranscriptSegment[] = [];

function mediaUrl(path: string): string | null {
  if (!bridge.available()) return null;
  try {
    return bridge.convertFileSrc(path);
  } catch {
    return null;
  }
}

function failureText(err: unknown): string {
  if (err && typeof err === "object" && "message" in err && typeof (err as Error).message === "string") return (err as Error).message;
  return String(err);
}

function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable;
}

function Message({ children, pulse = false, error = false }: { children: ReactNode; pulse?: boolean; error?: boolean }) {
  return (
    <div className={error ? "detail-message is-error" : "detail-message"} role={error ? "alert" : undefined}>
      {pulse ? <span className="detail-message-dot animate-pulse" aria-hidden="true" /> : null}
      <span>{children}</span>
    </div>
  );
}

function IconButton({ label, onClick, children }: { label: string; onClick(): void; children: ReactNode }) {
  return (
    <button type="button" className="detail-icon-button" title={label} aria-label={label} onClick={onClick}>
      {children}
    </button>
  );
}

// The marks of every k-th line on the progress track: drawn again only when the lines or the duration
// change, not on every tick of the position.
const TrackMarks = memo(function TrackMarks({ segments, durationMs }: { segments: readonly TranscriptSegment[]; durationMs: number }) {
  if (!(durationMs > 0)) return null;
  return (
    <>
      {markedIndexes(segments.length).map((i) => (
        <span
          key={i}
          className={isMeSpeaker(segments[i].speaker) ? "detail-track-mark is-me" : "detail-track-mark"}
          style={{ left: `${percentOf(segments[i].t_start_ms, durationMs)}%` }}
        />
      ))}
    </>
  );
});

// Drawn again only when its properties change: typing in the library's search leaves it alone
// unless the selected recording's neighbours change.
export const RecordingDetail = memo(function RecordingDetail(props: RecordingDetailProps) {
  const { row, analysis, analysisLoading, progress } = props;
  const rowDuration = row.duration_ms ?? 0;

  const [sourceId, setSourceId] = useState<MediaSourceId | null>(null);
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(rowDuration);
  const [rate, setRate] = useState(1);
  const [mediaError, setMediaError] = useState<string | null>(null);
  const [tab, setTab] = useState<DetailTab>(props.initialDetailTab);
  const [filter, setFilter] = useState<SpeakerFilter>("all");
  const [search, setSearch] = useState("");
  const [exportOpen, setExportOpen] = useState(false);
  const telegram = useTelegramPanel();
  const norvane = useNorvanePanel();

  // A new recording or opening tab starts the detail afresh; the panels keep their state.
  const resetKey = `${row.id}|${props.initialDetailTab}`;
  const [shownKey, setShownKey] = useState(resetKey);
  if (shownKey !== resetKey) {
    setShownKey(resetKey);
    setSourceId(null);
    setPlaying(false);
    setPosition(0);
    setDuration(rowDuration);
    setMediaError(null);
    setRate(1);
    setTab(props.initialDetailTab);
    setFilter("all");
    setSearch("");
    setExportOpen(false);
  }

  const sources = useMemo(() => mediaSources(row), [row]);
  const source = sources.find((s) => s.id === sourceId) ?? sources[0];
  const url = useMemo(() => (source ? mediaUrl(source.path) : null), [source]);
  // Only the shown element's events count, and its time only once it has its metadata: a new
  // element reports time 0 first, and the one it replaces may report its reset (WebKit does both),
  // which must not overwrite the place a change of source is to keep.
  const placedRef = useRef<HTMLMediaElement | null>(null);
  // A file that opened and then fails while it plays is opened once more, at the same place and
  // playing on if it was: a screen file made plain after a crash is renamed over the fragmented one
  // it was copied from, and an element still reading the old one gets bytes of another layout
  // under the same address. A second failure shows the text.
  const [reopened, setReopened] = useState(0);
  const resumeRef = useRef(false);
  const [shownUrl, setShownUrl] = useState(url);
  if (shownUrl !== url) {
    setShownUrl(url);
    setMediaError(null);
    setPlaying(false);
    setReopened(0);
    placedRef.current = null;
    resumeRef.current = false;
  }
  const track = waveformTrack(source);
  const waveform = useWaveform(row.id, track);
  const mediaRef = useRef<HTMLMediaElement | null>(null);
  const contentRef = useRef<HTMLDivElement | null>(null);

  // What draws against time: the larger of the media's and the row's duration, since a fragmented
  // file can report less than it holds until it has been played to its end.
  const drawDuration = Math.max(duration, rowDuration);

  const segments = analysis?.segments ?? NO_SEGMENTS;
  const stats = useMemo(() => speakerStats(segments), [segments]);
  const bandRuns = useMemo(() => buildSpeechRuns(segments, 160, drawDuration), [segments, drawDuration]);
  const bands = useMemo(() => speakerBands(bandRuns, drawDuration), [bandRuns, drawDuration]);
  const mapRuns = useMemo(() => buildSpeechRuns(segments, 320, drawDuration), [segments, drawDuration]);
  const deferredSearch = useDeferredValue(search);
  // The lower-cased texts are made at a transcript's first search, not whenever it is shown.
  const speakerLines = useMemo(() => segments.map((segment) => ({ segment, me: isMeSpeaker(segment.speaker), text: "", label: "" })), [segments]);
  const lowered = useRef<{ segments: readonly TranscriptSegment[]; lines: SearchableLine[] } | null>(null);
  const lines = useMemo(() => {
    if (deferredSearch.trim() === "") return filterTranscript(speakerLines, filter, "");
    if (lowered.current?.segments !== segments) lowered.current = { segments, lines: searchableLines(segments) };
    return filterTranscript(lowered.current.lines, filter, deferredSearch);
  }, [segments, speakerLines, filter, deferredSearch]);
  const activeIndex = activeLineIndex(lines, position);
  useLayoutEffect(() => timingMark("transcript-lines-committed"), [lines]);

  const report = useMemo(() => parseReportJson(analysis?.report_json), [analysis]);
  const canSend = !!analysis && !progress && !isProcessing(analysis.status) && !analysis.analysis_error;
  const canPush = canSend && (analysis.commitments.length > 0 || (report !== null && report !== undefined));

  const seek = useCallback((t: number) => {
    const el = mediaRef.current;
    if (!el) {
      setPosition(t);
      return;
    }
    let target = Math.max(0, t);
    const mediaMs = el.duration * 1000;
    if (Number.isFinite(mediaMs) && mediaMs > 0) target = Math.min(target, mediaMs);
    el.currentTime = target / 1000;
    setPosition(Math.round(target));
  }, []);

  const togglePlay = useCallback(() => {
    const el = mediaRef.current;
    if (!el) return;
    if (el.paused) {
      el.play().then(
        () => setPlaying(true),
        (err) => {
          setMediaError(failureText(err));
          setPlaying(false);
        },
      );
    } else {
      el.pause();
      setPlaying(false);
    }
  }, []);

  const playLine = useCallback(
    (s: TranscriptSegment) => {
      seek(s.t_start_ms);
      const el = mediaRef.current;
      if (el && el.paused) el.play().catch(() => {});
    },
    [seek],
  );

  const positionRef = useRef(position);
  positionRef.current = position;
  const rateRef = useRef(rate);
  rateRef.current = rate;

  const shownElement = (e: SyntheticEvent<HTMLMediaElement>) => e.currentTarget === mediaRef.current;
  const onLoadedMetadata = (e: SyntheticEvent<HTMLMediaElement>) => {
    if (!shownElement(e)) return;
    const el = e.currentTarget;
    placedRef.current = el;
    const d = el.duration;
    const known = Number.isFinite(d) && d > 0;
    if (known) setDuration(Math.round(d * 1000));
    // A change of source keeps the place. WebKit can report no duration yet for an Ogg file (0)
    // or a fragmented one (its first fragment); the element then limits the seek itself.
    if (positionRef.current > 0) el.currentTime = known ? Math.min(positionRef.current / 1000, d) : positionRef.current / 1000;
    el.playbackRate = rateRef.current;
    if (resumeRef.current) {
      resumeRef.current = false;
      el.play().catch(() => setPlaying(false));
    }
  };
  const onDurationChange = (e: SyntheticEvent<HTMLMediaElement>) => {
    if (!shownElement(e)) return;
    const d = e.currentTarget.duration;
    if (Number.isFinite(d) && d > 0) setDuration(Math.round(d * 1000));
  };
  const onMediaError = (e: SyntheticEvent<HTMLMediaElement>) => {
    if (!shownElement(e)) return;
    if (placedRef.current === e.currentTarget && reopened === 0) {
      // Its time now reads 0; the place kept is the last it reported.
      placedRef.current = null;
      resumeRef.current = playing;
      setReopened(1);
      return;
    }
    setMediaError(source?.kind === "video" ? VIDEO_ERROR_TEXT : AUDIO_ERROR_TEXT);
  };

  // One set of element properties for both kinds; each URL gets a new element (keyed by it), and so
  // does each opening again.
  const mediaKey = `${url}#${reopened}`;
  const mediaProps = {
    ref: (el: HTMLMediaElement | null) => {
      mediaRef.current = el;
    },
    src: url ?? undefined,
    preload: mediaPreload(source),
    onTimeUpdate: (e: SyntheticEvent<HTMLMediaElement>) => {
      if (placedRef.current === e.currentTarget) setPosition(Math.round(e.currentTarget.currentTime * 1000));
    },
    onLoadedMetadata,
    onDurationChange,
    onPlay: (e: SyntheticEvent<HTMLMediaElement>) => shownElement(e) && setPlaying(true),
    onPause: (e: SyntheticEvent<HTMLMediaElement>) => shownElement(e) && setPlaying(false),
    onEnded: (e: SyntheticEvent<HTMLMediaElement>) => shownElement(e) && setPlaying(false),
    onError: onMediaError,
  };

  const cycleRate = () => {
    const next = nextRate(rate);
    setRate(next);
    if (mediaRef.current) mediaRef.current.playbackRate = next;
  };

  const header: ExportHeader = { title: recordingTitle(row), when: formatWhen(row.started_at_utc), durationMs: row.duration_ms };
  const exportItems: [string, () => void][] = [
    ["Копировать всё", () => void copyWholeTranscript(header, lines)],
    ["Скачать .txt", () => downloadTranscriptTxt(header, lines)],
    ["Скачать .srt", () => downloadTranscriptSrt(header, lines)],
  ];

  // The window's keys act on the latest state through this reference.
  const keyState = useRef({ position, lines, activeIndex, segments, togglePlay, seek, props });
  keyState.current = { position, lines, activeIndex, segments, togglePlay, seek, props };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A key a control has already handled (the focused waveform's arrows) is not handled twice.
      if (e.defaultPrevented || isEditableTarget(e.target)) return;
      const k = keyState.current;
      const key = e.key;
      const command = e.ctrlKey || e.metaKey;
      if ((key === "c" || key === "C") && command) {
        if ((window.getSelection()?.toString() ?? "") !== "") return;
        let line = k.activeIndex >= 0 ? k.lines[k.activeIndex] : undefined;
        if (!line) {
          const i = activeLineIndex(k.segments, k.position);
          line = i >= 0 ? k.segments[i] : undefined;
        }
        if (line) {
          e.preventDefault();
          void copySegment(line, "line");
        }
        return;
      }
      // Other keys with a modifier belong to the frame (Alt+1..3) or the browser.
      if (command || e.altKey) return;
      if (e.code === "Space" || key === " ") {
        e.preventDefault();
        k.togglePlay();
      } else if (key === "ArrowLeft") {
        e.preventDefault();
        k.seek(Math.max(0, k.position - (e.shiftKey ? 30000 : 5000)));
      } else if (key === "ArrowRight") {
        e.preventDefault();
        k.seek(k.position + (e.shiftKey ? 30000 : 5000));
      } else if (key === "[" || key === "х" || key === "Х") {
        e.preventDefault();
        if (k.props.hasPrev) k.props.onPrev();
      } else if (key === "]" || key === "ъ" || key === "Ъ") {
        e.preventDefault();
        if (k.props.hasNext) k.props.onNext();
      } else if (key === "1") setFilter("all");
      else if (key === "2") setFilter("me");
      else if (key === "3") setFilter("them");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Facts line: start, duration, then the report type or the source, then the share of speech.
  const facts = [formatWhen(row.started_at_utc), formatDuration(row.duration_ms)];
  if (analysis?.template_key) facts.push(templateLabel(analysis.template_key));
  else if (source) facts.push(source.label);
  let factsText = facts.join(" · ");
  if (stats.length > 0) {
    const mine = stats.filter((s) => s.me).reduce((sum, s) => sum + s.pct, 0);
    const theirs = Math.max(0, 100 - Math.round(mine * 10) / 10);
    factsText += ` · я ${Math.round(mine)}% / они ${Math.round(theirs)}%`;
  }

  const processable = PROCESSABLE_STATUSES.includes(row.status) && !progress;
  const trackDuration = duration;
  const rangeMax = Math.max(trackDuration, 1);

  const tabContent = (() => {
    if (tab === "stats") {
      if (segments.length === 0) return <Message>Нужна расшифровка, чтобы посчитать долю речи</Message>;
      return <SpeakerStatsPanel stats={stats} runs={mapRuns} durationMs={drawDuration} onSeekMs={seek} />;
    }
    const isTranscript = tab === "transcript";
    if (analysisLoading) return <Message>{isTranscript ? "Загружаю расшифровку…" : "Загружаю отчёт…"}</Message>;
    if (progress) return <Message pulse>{stageLabel(progress.stage, progress.percent)}</Message>;
    if (isProcessing(row.status)) return <Message pulse>{isTranscript ? "Идёт обработка…" : "Обрабатываю…"}</Message>;
    if (row.analysis_error) return <Message error>{row.analysis_error}</Message>;
    if (isTranscript) {
      if (segments.length === 0) {
        return (
          <Message>
            {row.status === "finalized" || row.status === "error" ? "Ещё нет расшифровки — нажми «Обработать»" : "Расшифровка пуста"}
          </Message>
        );
      }
      if (lines.length === 0) return <Message>Ничего не нашлось по фильтру</Message>;
      return <TranscriptList lines={lines} activeIndex={activeIndex} onPlayLine={playLine} scrollRef={contentRef} />;
    }
    if (analysis?.template_key) {
      if (report !== null && report !== undefined) return <ReportCards report={report} templateKey={analysis.template_key} analysis={analysis} />;
      return <Message error>Не удалось разобрать отчёт — попробуй переобработать</Message>;
    }
    if (row.status === "ready") return <Message>Похоже, это не звонок — отчёт не составлен</Message>;
    return (
      <div className="detail-message">
        <span>Запись ещё не обработана</span>
        {PROCESSABLE_STATUSES.includes(row.status) ? (
          <button type="button" className="lib-button is-primary" onClick={() => props.onProcessRecording(row.id)}>
            Обработать
          </button>
        ) : null}
      </div>
    );
  })();

  return (
    <article className="recording-detail" data-id={row.id}>
      <header className="recording-player-header">
        <div className="detail-heading">
          <div className="detail-steps">
            <button type="button" className="detail-step" title="Предыдущая [" aria-label="Предыдущая [" disabled={!props.hasPrev} onClick={props.onPrev}>
              <svg viewBox="0 0 16 16" width="12" height="12" fill="none" aria-hidden="true">
                <path d="M4 10l4-4 4 4" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            </button>
            <button type="button" className="detail-step" title="Следующая ]" aria-label="Следующая ]" disabled={!props.hasNext} onClick={props.onNext}>
              <svg viewBox="0 0 16 16" width="12" height="12" fill="none" aria-hidden="true">
                <path d="M4 6l4 4 4-4" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            </button>
          </div>
          <div className="detail-titles">
            <h2 className="detail-title font-display">{recordingTitle(row)}</h2>
            <p className="detail-facts">{factsText}</p>
          </div>
        </div>
        <div className="detail-actions">
          {processable ? (
            <button type="button" className="lib-button" onClick={() => props.onProcessRecording(row.id)}>
              {row.status === "finalized" ? "Обработать" : "Переобработать"}
            </button>
          ) : null}
          <button
            type="button"
            className="lib-button is-primary"
            title="Отправить задачи в Norvane → TG разработке"
            disabled={!canPush}
            onClick={() => void norvane.show(() => setExportOpen(false))}
          >
            В Norvane
          </button>
          <button
            type="button"
            className="lib-button"
            title="Отправить отчёт в Telegram"
            disabled={!canSend}
            onClick={() =>
              void telegram.show(() => {
                setExportOpen(false);
                norvane.close();
              })
            }
          >
            В TG
          </button>
          {segments.length > 0 ? (
            <div className="detail-export">
              <button
                type="button"
                className="lib-button"
                title="Экспорт / копирование транскрипта"
                aria-expanded={exportOpen}
                onClick={() => setExportOpen((open) => !open)}
              >
                Экспорт
              </button>
              {exportOpen ? (
                <div className="detail-export-menu popover-enter" role="menu">
                  {exportItems.map(([label, run]) => (
                    <button
                      key={label}
                      type="button"
                      role="menuitem"
                      onClick={() => {
                        setExportOpen(false);
                        run();
                      }}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              ) : null}
            </div>
          ) : null}
          {row.deliverable_path ? (
            <IconButton label="Файл для отправки" onClick={() => props.onRevealDeliverable(row.id)}>
              <svg viewBox="0 0 16 16" width="15" height="15" fill="none" aria-hidden="true">
                <path d="M4 2.5h5l3 3v8H4z" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
                <path d="M8 7v4M6.2 9.2L8 11l1.8-1.8" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" strokeLinejoin="round" />
              </svg>
            </IconButton>
          ) : null}
          {row.video_path && !row.deliverable_path && !row.video_error ? (
            <IconButton label="Собрать файл" onClick={() => props.onBuildDeliverable(row.id)}>
              <svg viewBox="0 0 16 16" width="15" height="15" fill="none" aria-hidden="true">
                <rect x="2.5" y="3.5" width="11" height="9" rx="1.6" stroke="currentColor" strokeWidth="1.3" />
                <path d="M8 6v4M6 8h4" stroke="currentColor" strokeWidth="1.3" strokeLinecap="round" />
              </svg>
            </IconButton>
          ) : null}
          <IconButton label="Показать файлы" onClick={() => props.onReveal(row.id)}>
            <svg viewBox="0 0 16 16" width="15" height="15" fill="none" aria-hidden="true">
              <path d="M2 4.5h4l1.5 1.5H14v6.5H2z" stroke="currentColor" strokeWidth="1.3" strokeLinejoin="round" />
            </svg>
          </IconButton>
        </div>
      </header>

      {norvane.open ? <NorvanePushDialog panel={norvane} canPush={canPush} onPush={() => void norvane.push(row.id)} /> : null}
      {telegram.open ? <TelegramSendDialog panel={telegram} canSend={canSend} onSend={() => void telegram.send(row.id)} /> : null}

      <section className="detail-player" aria-label="Плеер">
        {sources.length >= 2 ? (
          <div className="detail-sources" role="group" aria-label="Источник">
            {sources.map((s) => (
              <button
                key={s.id}
                type="button"
                className={s === source ? "detail-source is-chosen" : "detail-source"}
                aria-pressed={s === source}
                onClick={() => setSourceId(s.id)}
              >
                {s.label}
              </button>
            ))}
          </div>
        ) : null}
        {source && url ? (
          source.kind === "video" ? (
            <video key={mediaKey} {...mediaProps} className="detail-video" playsInline />
          ) : (
            <audio key={mediaKey} {...mediaProps} className="detail-audio" />
          )
        ) : (
          <p className="detail-no-media">Медиафайл недоступен</p>
        )}
        <WaveformBar
          peaks={waveform.bars}
          loading={waveform.loading}
          currentMs={position}
          durationMs={drawDuration}
          onSeekMs={seek}
          speakerBands={bands}
          height={source?.kind === "video" ? 44 : 64}
        />
        <div className="detail-track">
          <div className="detail-track-fill" style={{ width: `${percentOf(position, trackDuration)}%` }} />
          <TrackMarks segments={segments} durationMs={trackDuration} />
          <input
            type="range"
            className="detail-track-input"
            aria-label="Позиция"
            min={0}
            max={rangeMax}
            value={Math.min(position, rangeMax)}
            onChange={(e) => seek(Number(e.target.value))}
          />
        </div>
        <div className="detail-transport">
          <button type="button" className="detail-play" aria-label={playing ? "Пауза" : "Играть"} title={playing ? "Пауза" : "Играть"} disabled={!url} onClick={togglePlay}>
            {playing ? (
              <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
                <rect x="4" y="3" width="3" height="10" rx="0.8" fill="currentColor" />
                <rect x="9" y="3" width="3" height="10" rx="0.8" fill="currentColor" />
              </svg>
            ) : (
              <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
                <path d="M5 3.2v9.6L13 8z" fill="currentColor" />
              </svg>
            )}
          </button>
          <button type="button" className="detail-skip font-mono" onClick={() => seek(Math.max(0, position - 10000))}>
            −10
          </button>
          <button type="button" className="detail-skip font-mono" onClick={() => seek(position + 10000)}>
            +10
          </button>
          <span className="detail-time font-mono">
            {formatDuration(position)} / {formatDuration(duration > 0 ? duration : row.duration_ms)}
          </span>
          <button type="button" className="detail-rate font-mono" title="Скорость" onClick={cycleRate}>
            {rate}×
          </button>
        </div>
        {mediaError ? <p className="detail-media-error">{mediaError}</p> : null}
      </section>

      <nav className="detail-tabs" aria-label="Вкладки">
        <div className="detail-tab-buttons">
          {(
            [
              ["transcript", segments.length > 0 ? `Расшифровка · ${segments.length}` : "Расшифровка"],
              ["report", "Отчёт"],
              ["stats", "Доля речи"],
            ] as [DetailTab, string][]
          ).map(([id, label]) => (
            <button key={id} type="button" className={tab === id ? "detail-tab is-open" : "detail-tab"} aria-pressed={tab === id} onClick={() => setTab(id)}>
              {label}
            </button>
          ))}
        </div>
        {tab === "transcript" && segments.length > 0 ? (
          <div className="detail-filter">
            {(
              [
                ["all", "Все"],
                ["me", "Я"],
                ["them", "Они"],
              ] as [SpeakerFilter, string][]
            ).map(([id, label]) => (
              <button
                key={id}
                type="button"
                className={filter === id ? `detail-filter-button is-chosen${id === "them" ? " is-them" : ""}` : "detail-filter-button"}
                aria-pressed={filter === id}
                onClick={() => setFilter(id)}
              >
                {label}
              </button>
            ))}
            <input
              type="search"
              className="detail-search"
              placeholder="Поиск в тексте…"
              aria-label="Поиск в тексте…"
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              spellCheck={false}
            />
          </div>
        ) : null}
      </nav>

      <div ref={contentRef} className="detail-content" data-tab={tab} onClick={() => setExportOpen(false)}>
        {tabContent}
      </div>
    </article>
  );
});
