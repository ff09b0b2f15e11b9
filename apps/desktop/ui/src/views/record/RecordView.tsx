// The record view: preview, what to capture, the microphone, the lesson mark, the call's title, the
// newest recording's processing and the record button. What outlives the view (capture choice,
// sources, title, recording) belongs to the frame and arrives as properties.
import { useEffect, useRef, useState } from "react";
import { bridge, captureLabel, type AudioDevice, type Recording } from "../../bridge";
import { CaptureSourcePicker, type CaptureSourcePickerProps } from "./CaptureSourcePicker";
import { LatestRecordingStatus, AFTER_PROCESSING, StatusLine } from "./LatestRecordingStatus";
import { LessonToggle } from "./LessonToggle";
import { MicPanel } from "./MicPanel";
import { PreviewBox } from "./PreviewBox";
import { PreviewSerializer } from "./PreviewSerializer";
import { RecordButton } from "./RecordButton";
import { onVisibleAndFocusedChange, visibleAndFocused } from "./visibility";

export const CALL_TITLE_MAX = 200;

// The capture choice's properties are the picker's own, handed through.
export interface RecordViewProps extends CaptureSourcePickerProps {
  recording: boolean;
  recordingTransition: "starting" | "stopping" | null;
  onToggle: () => void;
  callTitle?: string;
  onCallTitleChange: (title: string) => void;
  latestRecording?: Recording | null;
  latestProgress?: { stage: string; percent: number } | null;
  onProcessRecording: (id: number) => void;
  onOpenReport: (id: number) => void;
}

// The microphone to show: the saved one while it is plugged in, else the default, else the first.
export function chooseMic(devices: AudioDevice[], saved: string | null): string | null {
  if (saved !== null && devices.some((d) => d.id === saved)) return saved;
  return (devices.find((d) => d.is_default) ?? devices[0])?.id ?? null;
}

export function RecordView(props: RecordViewProps) {
  const { recording, recordingTransition, captureKind, captureSourceId, captureSources, capturesAvailable } = props;
  const callTitle = props.callTitle ?? "";
  const [token] = useState(() => Symbol("record-preview"));
  const [lesson, setLesson] = useState(false);
  const [mics, setMics] = useState<AudioDevice[]>([]);
  const [micId, setMicId] = useState<string | null>(null);
  const mounted = useRef(true);
  const lastRecordingPreview = useRef<boolean | null>(null);
  const lastPreviewSource = useRef<string | null>(null);
  const latest = useRef({ recording, captureKind, captureSourceId });
  latest.current = { recording, captureKind, captureSourceId };

  // The three capture switches follow what the user can see.
  const evaluate = useRef(() => {
    const flag = visibleAndFocused();
    if (flag !== lastRecordingPreview.current) {
      lastRecordingPreview.current = flag;
      PreviewSerializer.requestRecordingPreview(token, flag);
    }
    const { recording: busy, captureKind: kind, captureSourceId: source } = latest.current;
    const wanted = flag && !busy && kind !== "none" && source ? source : null;
    if (wanted !== lastPreviewSource.current) {
      lastPreviewSource.current = wanted;
      PreviewSerializer.requestPreview(token, wanted);
    }
  }).current;

  useEffect(() => {
    // Sent again after each change, so a recording that has just started gets its frames.
    lastRecordingPreview.current = null;
    evaluate();
  }, [recording, captureKind, captureSourceId, evaluate]);

  useEffect(() => {
    mounted.current = true;
    const stop = onVisibleAndFocusedChange(evaluate);
    return () => {
      mounted.current = false;
      stop();
      PreviewSerializer.releasePreview(token);
      PreviewSerializer.releaseRecordingPreview(token);
    };
  }, [evaluate, token]);

  useEffect(() => {
    if (!bridge.available()) return;
    void Promise.all([bridge.listAudioDevices(), bridge.getMicDevice()]).then(
      ([devices, saved]) => {
        if (!mounted.current) return;
        const selected = chooseMic(devices, saved);
        setMics(devices);
        setMicId(selected);
        // A saved device that was unplugged is replaced for good; without a saved one nothing is stored.
        if (saved !== null && selected !== null && selected !== saved) bridge.setMicDevice(selected).catch(() => {});
      },
      () => {},
    );
    bridge.getLessonMode().then(
      (on) => mounted.current && setLesson(on),
      () => {},
    );
  }, []);

  const selectMic = (id: string) => {
    if (!bridge.available()) {
      setMicId(id);
      return;
    }
    const done = () => mounted.current && setMicId(id);
    bridge.setMicDevice(id).then(done, done);
  };

  const toggleLesson = () => {
    const next = !lesson;
    setLesson(next);
    bridge.setLessonMode(next).catch(() => mounted.current && setLesson(!next));
  };

  const title = callTitle.trim();
  const previewTitle = recording
    ? title || captureLabel(captureKind, captureSourceId, captureSources)
    : title || "Назови созвон перед записью";
  const latestRow = props.latestRecording ?? null;

  return (
    <div className="record-view" data-recording={recording}>
      <div className="record-column">
        <PreviewBox
          kind={captureKind}
          sourceId={captureSourceId}
          recording={recording}
          title={previewTitle}
          available={capturesAvailable}
        />
        {!recording && (
          <label className="call-title">
            <span className="kicker">Название созвона</span>
            <input
              className="call-title-input"
              type="text"
              value={callTitle}
              maxLength={CALL_TITLE_MAX}
              placeholder="Напр. Ромашка · согласование сроков поставки"
              onChange={(e) => props.onCallTitleChange(e.target.value)}
            />
          </label>
        )}
        {!recording && (
          <CaptureSourcePicker
            captureKind={captureKind}
            captureSourceId={captureSourceId}
            captureSources={captureSources}
            capturesAvailable={capturesAvailable}
            onSelectCapture={props.onSelectCapture}
            onRefreshSources={props.onRefreshSources}
          />
        )}
        <div className="record-row">
          <LessonToggle on={lesson} disabled={recording || !capturesAvailable} onToggle={toggleLesson} />
        </div>
        <div className="record-status" aria-live="polite">
          {recording ? (
            <StatusLine dot="primary" text="Идёт запись двух дорожек" detail={AFTER_PROCESSING} />
          ) : latestRow ? (
            <LatestRecordingStatus
              recording={latestRow}
              progress={props.latestProgress ?? null}
              onProcessRecording={props.onProcessRecording}
              onOpenReport={props.onOpenReport}
            />
          ) : (
            <StatusLine text="Нажми запись — или Ctrl+R" detail={AFTER_PROCESSING} />
          )}
        </div>
        {!recording && <MicPanel mics={mics} micId={micId} onSelect={selectMic} available={capturesAvailable} />}
      </div>
      <RecordButton recording={recording} recordingTransition={recordingTransition} onToggle={props.onToggle} />
    </div>
  );
}
