// Three page-wide single-flight channels for the native switches that cost capture work: the idle
// preview, the microphone meter and the preview frames of a running recording. Each channel has at
// most one native call in flight, collapses requests made meanwhile into the latest, and applies
// the last one in the end; so start and stop calls never overlap on the native side.
import { bridge } from "../../bridge";

export type Owner = symbol;

class Channel<T> {
  private owner: Owner | null = null;
  private wanted: T;
  private counter = 0;
  private applied = 0;
  private running = false;

  constructor(
    private readonly off: T,
    private readonly issue: (value: T) => Promise<unknown>,
  ) {
    this.wanted = off;
  }

  request(owner: Owner, value: T): void {
    this.owner = owner;
    this.wanted = value;
    this.counter += 1;
    void this.pump();
  }

  // Only the current owner may switch the channel off: a view that goes after its successor came
  // must not stop the successor's preview.
  release(owner: Owner): void {
    if (owner !== this.owner) return;
    this.owner = null;
    this.wanted = this.off;
    this.counter += 1;
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.running) return;
    this.running = true;
    while (this.applied !== this.counter) {
      const counter = this.counter;
      const value = this.wanted;
      try {
        await this.issue(value);
      } catch {
        // A failed switch counts as applied; the channel goes on with later requests.
      }
      this.applied = counter;
    }
    this.running = false;
  }
}

const preview = new Channel<string | null>(null, (sourceId) =>
  sourceId === null ? bridge.stopPreview() : bridge.startPreview(sourceId),
);
const micLevel = new Channel<boolean>(false, (on) => (on ? bridge.startMicLevel() : bridge.stopMicLevel()));
const recordingPreview = new Channel<boolean>(false, (enabled) => bridge.setRecordingPreviewEnabled(enabled));

export const PreviewSerializer = {
  requestPreview: (owner: Owner, sourceId: string | null) => preview.request(owner, sourceId),
  releasePreview: (owner: Owner) => preview.release(owner),
  requestMicLevel: (owner: Owner, on: boolean) => micLevel.request(owner, on),
  releaseMicLevel: (owner: Owner) => micLevel.release(owner),
  requestRecordingPreview: (owner: Owner, enabled: boolean) => recordingPreview.request(owner, enabled),
  releaseRecordingPreview: (owner: Owner) => recordingPreview.release(owner),
};
