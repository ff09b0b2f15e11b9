// "Norvane (проекты)": the tracker's address and token.
import { useEffect, useState } from "react";
import { bridge, type NorvaneBridgeSettings } from "../../bridge";
import { showToast } from "../../ui/toast";
import { SettingsField } from "./SettingsField";
import { errorText, useAlive } from "./useAlive";

export function TrackerSection({ recording }: { recording: boolean }) {
  const alive = useAlive();
  const inShell = bridge.available();
  const [settings, setSettings] = useState<NorvaneBridgeSettings>({ url: "", token: "" });
  const [loaded, setLoaded] = useState(false);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!inShell) return;
    bridge.getNorvaneBridgeSettings().then(
      (s) => {
        if (!alive.current) return;
        setSettings(s);
        setLoaded(true);
      },
      () => {},
    );
  }, [inShell, alive]);

  const save = async () => {
    setSaving(true);
    try {
      await bridge.setNorvaneBridgeSettings(settings);
      if (alive.current) showToast("Norvane: сохранено");
    } catch (e) {
      if (alive.current) showToast(errorText(e));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const locked = !inShell || recording;
  return (
    <section className="settings-section" aria-labelledby="settings-tracker">
      <h2 id="settings-tracker" className="settings-heading font-display">
        Norvane (проекты)
      </h2>
      <p className="settings-lead">
        После созвона кнопка «В Norvane → задачи» создаёт задачи разработке в project manager. Записи остаются на этом ПК.
      </p>
      <div className="settings-card">
        <SettingsField label="URL Norvane" value={settings.url} placeholder="https://norvane.example.com" disabled={locked}
          onChange={(url) => setSettings((s) => ({ ...s, url }))} />
        <SettingsField label="Токен (PARLEVO_NORVANE_TOKEN)" type="password" value={settings.token}
          placeholder="секрет с сервера Norvane" disabled={locked} onChange={(token) => setSettings((s) => ({ ...s, token }))} />
        <div className="settings-actions">
          <button type="button" className="settings-button is-primary" disabled={!loaded || saving || locked}
            onClick={() => void save()}>
            {saving ? "Сохраняю…" : "Сохранить Norvane"}
          </button>
        </div>
      </div>
    </section>
  );
}
