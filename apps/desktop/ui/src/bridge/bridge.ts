// One asynchronous wrapper per native command the page uses, the four event subscriptions and the
// path conversion. No retries, caching or time-outs: a wrapper resolves with the command's result or
// rejects with its error unchanged, and the caller decides.
import type {
  AccountSnapshot,
  AiKeyCheck,
  AiSettings,
  AnalysisDone,
  AnalysisProgress,
  AnalysisView,
  AudioDevice,
  AuthStart,
  CaptureRequest,
  CaptureSource,
  ClaimStatus,
  MicLevel,
  NorvaneBridgeSettings,
  NorvaneProject,
  NorvanePushResult,
  PreviewFrame,
  ProfileUpdate,
  Recording,
  RecordingsDirInfo,
  Resp,
  TgNotifySettings,
  UpdateInfo,
  WaveformTrack,
} from "./records";
import { available, convertFileSrc, invoke, listen, requireShell } from "./shell";

function trimmedTitle(title: string | null | undefined): string | null {
  const t = (title ?? "").trim();
  return t === "" ? null : t;
}

export const bridge = {
  available,
  convertFileSrc,

  // Recording and capture
  async startRecording(request: CaptureRequest): Promise<number> {
    requireShell();
    const capture = { kind: request.kind, source_id: request.source_id, title: trimmedTitle(request.title) };
    return invoke<number>("start_recording", { capture });
  },
  stopRecording: async (): Promise<null> => invoke<null>("stop_recording"),
  recordingState: async (): Promise<number | null> => invoke<number | null>("recording_state"),
  listCaptureSources: async (): Promise<CaptureSource[]> => invoke<CaptureSource[]>("list_capture_sources"),
  getDefaultCapture: async (): Promise<CaptureRequest | null> => invoke<CaptureRequest | null>("get_default_capture"),
  setDefaultCapture: async (kind: string, sourceId: string | null): Promise<null> =>
    invoke<null>("set_default_capture", { kind, sourceId }),
  listAudioDevices: async (): Promise<AudioDevice[]> => invoke<AudioDevice[]>("list_audio_devices"),
  getMicDevice: async (): Promise<string | null> => invoke<string | null>("get_mic_device"),
  setMicDevice: async (deviceId: string | null): Promise<null> => invoke<null>("set_mic_device", { deviceId }),
  startMicLevel: async (): Promise<null> => invoke<null>("start_mic_level"),
  stopMicLevel: async (): Promise<null> => invoke<null>("stop_mic_level"),
  getLessonMode: async (): Promise<boolean> => invoke<boolean>("get_lesson_mode"),
  setLessonMode: async (on: boolean): Promise<null> => invoke<null>("set_lesson_mode", { on }),
  async captureThumbnail(sourceId: string, maxW: number): Promise<string> {
    const b64 = await invoke<string>("capture_thumbnail", { sourceId, maxW });
    return "data:image/jpeg;base64," + b64;
  },
  startPreview: async (sourceId: string): Promise<null> => invoke<null>("start_preview", { sourceId }),
  stopPreview: async (): Promise<null> => invoke<null>("stop_preview"),
  setRecordingPreviewEnabled: async (enabled: boolean): Promise<null> =>
    invoke<null>("set_recording_preview_enabled", { enabled }),

  // Library, analysis and files
  listRecordings: async (): Promise<Recording[]> => invoke<Recording[]>("list_recordings"),
  revealRecording: async (id: number): Promise<null> => invoke<null>("reveal_recording", { id }),
  revealDeliverable: async (id: number): Promise<null> => invoke<null>("reveal_deliverable", { id }),
  buildDeliverable: async (id: number): Promise<null> => invoke<null>("build_deliverable", { id }),
  processRecording: async (id: number): Promise<null> => invoke<null>("process_recording", { id }),
  getAnalysis: async (id: number): Promise<AnalysisView> => invoke<AnalysisView>("get_analysis", { id }),
  getRecordingWaveform: async (id: number, track: WaveformTrack, bars: number, requestId: number): Promise<number[]> =>
    invoke<number[]>("get_recording_waveform", { id, track, bars, requestId }),
  cancelRecordingWaveform: async (requestId: number): Promise<null> =>
    invoke<null>("cancel_recording_waveform", { requestId }),

  // Account and sign-in
  authStart: async (serverUrl: string): Promise<AuthStart> => invoke<AuthStart>("auth_start", { serverUrl }),
  authClaim: async (serverUrl: string, nonce: string): Promise<ClaimStatus> =>
    invoke<ClaimStatus>("auth_claim", { serverUrl, nonce }),
  authLogout: async (): Promise<null> => invoke<null>("auth_logout"),
  getAccount: async (): Promise<AccountSnapshot | null> => invoke<AccountSnapshot | null>("get_account"),
  refreshAccount: async (): Promise<AccountSnapshot> => invoke<AccountSnapshot>("refresh_account"),
  updateProfile: async (profile: ProfileUpdate): Promise<AccountSnapshot> =>
    invoke<AccountSnapshot>("update_profile", { profile }),

  // Settings
  getAiSettings: async (): Promise<AiSettings> => invoke<AiSettings>("get_ai_settings"),
  setAiSettings: async (settings: AiSettings): Promise<null> => invoke<null>("set_ai_settings", { settings }),
  verifyAiKeys: async (): Promise<AiKeyCheck> => invoke<AiKeyCheck>("verify_ai_keys"),
  getTgNotifySettings: async (): Promise<TgNotifySettings> => invoke<TgNotifySettings>("get_tg_notify_settings"),
  setTgNotifySettings: async (settings: TgNotifySettings): Promise<null> =>
    invoke<null>("set_tg_notify_settings", { settings }),
  getNorvaneBridgeSettings: async (): Promise<NorvaneBridgeSettings> =>
    invoke<NorvaneBridgeSettings>("get_norvane_bridge_settings"),
  setNorvaneBridgeSettings: async (settings: NorvaneBridgeSettings): Promise<null> =>
    invoke<null>("set_norvane_bridge_settings", { settings }),
  getRecordingsDir: async (): Promise<RecordingsDirInfo> => invoke<RecordingsDirInfo>("get_recordings_dir"),
  setRecordingsDir: async (dir: string): Promise<RecordingsDirInfo> =>
    invoke<RecordingsDirInfo>("set_recordings_dir", { dir }),

  // Delivery and updates
  sendRecordingToTg: async (id: number, chatIds: string[]): Promise<Resp> =>
    invoke<Resp>("send_recording_to_tg", { id, chatIds }),
  listNorvaneProjects: async (): Promise<NorvaneProject[]> => invoke<NorvaneProject[]>("list_norvane_projects"),
  // "commitmentIds" is always sent, null when the caller names none.
  pushRecordingToNorvane: async (id: number, projectId: string, commitmentIds?: number[] | null): Promise<NorvanePushResult> =>
    invoke<NorvanePushResult>("push_recording_to_norvane", { id, projectId, commitmentIds: commitmentIds ?? null }),
  appVersion: async (): Promise<string> => invoke<string>("app_version"),
  checkForUpdate: async (): Promise<UpdateInfo | null> => invoke<UpdateInfo | null>("check_for_update"),
  installUpdate: async (): Promise<null> => invoke<null>("install_update"),

  // Events: the callback gets the payload alone; the promise gives the unsubscribe function.
  onMicLevel: (callback: (p: MicLevel) => void) => listen<MicLevel>("mic-level", callback),
  onVideoPreview: (callback: (p: PreviewFrame) => void) => listen<PreviewFrame>("video-preview", callback),
  onAnalysisProgress: (callback: (p: AnalysisProgress) => void) => listen<AnalysisProgress>("analysis-progress", callback),
  onAnalysisDone: (callback: (p: AnalysisDone) => void) => listen<AnalysisDone>("analysis-done", callback),
};

export type Bridge = typeof bridge;

// The subscribing pattern of every view: keep the unsubscribe function when it arrives, or call it
// at once when the view has already gone; a failed subscription leaves the view without the events.
export function holdSubscription(subscription: Promise<() => void>): () => void {
  let gone = false;
  let undo: (() => void) | undefined;
  subscription.then(
    (unsubscribe) => {
      if (gone) unsubscribe();
      else undo = unsubscribe;
    },
    () => {},
  );
  return () => {
    gone = true;
    undo?.();
    undo = undefined;
  };
}
