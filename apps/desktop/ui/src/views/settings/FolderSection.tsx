// "Хранилище": where new recordings go, with the volume's free space. A running recording disables
// nothing here: the native side refuses the change then, and its text comes as a toast.
import { useEffect, useState } from "react";
import { bridge, formatBytes, type RecordingsDirInfo } from "../../bridge";
import { showToast } from "../../ui/toast";
import { SettingsField } from "./SettingsField";
import { runBusy, useAlive } from "./lifecycle";

export const LOW_SPACE_BYTES = 5 * 1024 ** 3;

export function freeSpaceLine(info: RecordingsDirInfo): { color: string; text: string } {
  const where = info.is_default ? " · стандартная папка" : " · своя папка";
  if (info.free_bytes === null || info.free_bytes === undefined)
    return { color: "var(--muted-foreground)", text: "Свободно неизвестно — том недоступен" + where };
  const low = info.free_bytes < LOW_SPACE_BYTES;
  return {
    color: low ? "var(--destructive)" : "var(--sage)",
    text: "Свободно " + formatBytes(info.free_bytes) + (low ? " — мало места" : "") + where,
  };
}

export function FolderSection() {
  const alive = useAlive();
  const inShell = bridge.available();
  const [info, setInfo] = useState<RecordingsDirInfo | null>(null);
  const [text, setText] = useState("");
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!inShell) {
      setLoading(false);
      return;
    }
    bridge.getRecordingsDir().then(
      (i) => {
        if (!alive.current) return;
        setInfo(i);
        setText(i.path);
        setLoading(false);
      },
      () => alive.current && setLoading(false),
    );
  }, [inShell, alive]);

  const change = (dir: string, resetOnly: boolean) =>
    runBusy(alive, setSaving, async () => {
      const next = await bridge.setRecordingsDir(dir);
      if (!alive.current) return;
      setInfo(next);
      setText(next.path);
      showToast(resetOnly || next.is_default ? "Папка сброшена на стандартную" : "Папка для записей обновлена");
    });

  const line = info ? freeSpaceLine(info) : null;
  return (
    <section className="settings-section" aria-labelledby="settings-folder">
      <h2 id="settings-folder" className="settings-heading font-display">
        Хранилище
      </h2>
      <p className="settings-lead">Куда складывать новые записи. Уже записанные созвоны останутся там, где лежат.</p>
      <div className="settings-card">
        <SettingsField label="Папка для записей" value={text} mono
          placeholder={info?.default_path ?? "/mnt/disk/Brindle/recordings"}
          disabled={loading || saving || !inShell} onChange={setText} />
        {line ? (
          <p className="settings-free">
            <span className="settings-dot" style={{ background: line.color }} />
            <span>{line.text}</span>
          </p>
        ) : inShell && !loading ? (
          <p className="settings-note" style={{ color: "var(--destructive)" }}>
            Не удалось прочитать текущую папку — перезапустите приложение.
          </p>
        ) : null}
        <p className="settings-note">Папка проверяется на запись до сохранения — неверный путь не пройдёт. Менять во время записи нельзя.</p>
        <div className="settings-actions">
          <button type="button" className="settings-button is-primary"
            disabled={loading || saving || !inShell || !info || text.trim() === ""} onClick={() => void change(text, false)}>
            {saving ? "Сохраняю…" : "Сохранить папку"}
          </button>
          <button type="button" className="settings-button" disabled={saving || !inShell || !info || info.is_default}
            onClick={() => void change("", true)}>
            По умолчанию
          </button>
        </div>
      </div>
    </section>
  );
}
