// Page-wide limit of four capture_thumbnail calls in flight (the native side refuses a fifth), with
// the callers beyond it waiting in arrival order.
import { bridge } from "../../bridge";

const MAX_IN_FLIGHT = 4;
export const THUMBNAIL_MAX_WIDTH = 256;

let inFlight = 0;
const waiting: (() => void)[] = [];

// Resolves with the image address, or null when the request was cancelled before its call went out;
// rejects with the call's failure.
export async function requestThumbnail(sourceId: string, cancelled: () => boolean): Promise<string | null> {
  if (inFlight < MAX_IN_FLIGHT) inFlight += 1;
  else await new Promise<void>((resolve) => waiting.push(resolve));
  try {
    if (cancelled()) return null;
    return await bridge.captureThumbnail(sourceId, THUMBNAIL_MAX_WIDTH);
  } finally {
    // The slot passes straight to the first waiter, or is freed when nobody waits.
    const next = waiting.shift();
    if (next) next();
    else inFlight -= 1;
  }
}

export const ThumbnailLimiter = { requestThumbnail };
