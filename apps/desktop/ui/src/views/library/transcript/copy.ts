// Copying a transcript line (or anything) to the clipboard, with the document's copy command as the
// fallback where the clipboard interface is missing or refuses.
import type { TranscriptSegment } from "../../../bridge/records";
import { formatDuration } from "../../../bridge/helpers";
import { showToast } from "../../../ui/toast";
import { transcriptLineText } from "./speakers";

function copyWithTextArea(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.left = "-9999px";
  area.style.top = "0";
  document.body.appendChild(area);
  let ok = false;
  try {
    area.select();
    ok = document.execCommand("copy");
  } catch {
    ok = false;
  } finally {
    area.remove();
  }
  return ok;
}

export async function copyText(text: string): Promise<boolean> {
  try {
    if (navigator.clipboard && typeof navigator.clipboard.writeText === "function") {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Refused (no focus, no permission): the fallback below.
  }
  return copyWithTextArea(text);
}

export type CopyForm = "time" | "line" | "text";

export function segmentCopyText(seg: Pick<TranscriptSegment, "speaker" | "t_start_ms" | "text">, form: CopyForm): string {
  if (form === "time") return formatDuration(seg.t_start_ms);
  if (form === "line") return transcriptLineText(seg);
  return seg.text;
}

export async function copySegment(
  seg: Pick<TranscriptSegment, "speaker" | "t_start_ms" | "text">,
  form: CopyForm,
): Promise<boolean> {
  const ok = await copyText(segmentCopyText(seg, form));
  showToast(ok ? (form === "time" ? "Таймкод скопирован" : "Скопировано") : "Не удалось скопировать");
  return ok;
}
