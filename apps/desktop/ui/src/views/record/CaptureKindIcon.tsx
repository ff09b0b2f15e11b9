// A monitor on a stand for a screen, a window with a title bar for anything else.
export interface CaptureKindIconProps {
  kind: string;
  size?: number;
  tone?: "primary" | "muted";
}

export function CaptureKindIcon({ kind, size = 28, tone = "primary" }: CaptureKindIconProps) {
  const color = tone === "primary" ? "var(--primary)" : "var(--muted-foreground)";
  return (
    <svg
      className="capture-kind-icon"
      data-kind={kind === "screen" ? "screen" : "window"}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color}
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {kind === "screen" ? (
        <>
          <rect x="3" y="4" width="18" height="12" rx="2" />
          <path d="M12 16v4M8 20h8" />
        </>
      ) : (
        <>
          <rect x="3" y="4" width="18" height="16" rx="2" />
          <path d="M3 9h18" />
          <circle cx="6" cy="6.5" r="0.6" fill={color} />
          <circle cx="8.5" cy="6.5" r="0.6" fill={color} />
        </>
      )}
    </svg>
  );
}
