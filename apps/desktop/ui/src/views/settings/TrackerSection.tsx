// "Norvane (проекты)": the tracker's address and token.
import { useState } from "react";
import { bridge, type NorvaneBridgeSettings } from "../../bridge";
import { showToast } from "../../ui/toast";
import { SettingsField } from "./SettingsField";
import { runBusy, useAlive, useLoadedCopy } from "./lifecycle";

export function TrackerSection({ recording }: { recording: boolean }) {
  const alive = useAlive();
  const inShell = bridge.available();
  const [settings, setSettings, loaded] = useLoadedCopy<NorvaneBridgeSettings>(bridge.getNorvaneBridgeSettings, { url: "", token: "" });
  const [saving, setSaving] = useState(false);

  const save = () =>
    runBusy(alive, setSaving, async () => {
      await bridge.setNorvaneBridgeSettings(settings);
      if (alive.current) showToast("Norvane: сохранено");
    });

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
