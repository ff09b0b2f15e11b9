import { CaptureKindIcon } from "./CaptureKindIcon";

// 48 × 27 px: the image once loaded, the kind's icon after a failure, a pulsing box while loading.
export interface SourceThumbnailProps {
  kind: string;
  src: string | undefined;
  failed: boolean;
}

export function SourceThumbnail({ kind, src, failed }: SourceThumbnailProps) {
  if (src !== undefined) return <img className="source-thumbnail" src={src} alt="" draggable={false} />;
  if (failed) {
    return (
      <span className="source-thumbnail is-failed" data-state="failed">
        <CaptureKindIcon kind={kind} size={14} tone="muted" />
      </span>
    );
  }
  return <span className="source-thumbnail is-loading animate-pulse" data-state="loading" />;
}
