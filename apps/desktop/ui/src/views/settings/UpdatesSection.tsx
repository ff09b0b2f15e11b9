// "Обновления": the version line, the check and the install, which the shell's updater finishes by
// ending the process.
import { useEffect, useState } from "react";
import { bridge, type UpdateInfo } from "../../bridge";
import { showToast } from "../../ui/toast";
import { errorText, runBusy, useAlive } from "./lifecycle";

export function UpdatesSection({ recording }: { recording: boolean }) {
  const alive = useAlive();
  const inShell = bridge.available();
  const [version, setVersion] = useState("");
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [update, setUpdate] = useState<UpdateInfo | null>(null);
  const [upToDate, setUpToDate] = useState(false);

  useEffect(() => {
    if (!inShell) return;
    bridge.appVersion().then(
      (v) => alive.current && setVersion(v),
      () => {},
    );
  }, [inShell, alive]);

  const checkNow = () => {
    setUpToDate(false);
    return runBusy(alive, setChecking, async () => {
      const found = await bridge.checkForUpdate();
      if (!alive.current) return;
      setUpdate(found);
      setUpToDate(found === null);
    });
  };

  // On success the process ends inside the updater; the button keeps its progress label until then.
  const install = async () => {
    setInstalling(true);
    try {
      await bridge.installUpdate();
    } catch (e) {
      if (!alive.current) return;
      showToast(errorText(e));
      setInstalling(false);
    }
  };

  return (
    <section className="settings-section" aria-labelledby="settings-updates">
      <h2 id="settings-updates" className="settings-heading font-display">
        Обновления
      </h2>
      <p className="settings-lead settings-version">Parlevo{version ? " · версия " + version : ""}</p>
      <div className="settings-card">
        {update ? (
          <div className="settings-update">
            <p className="settings-update-version" style={{ color: "var(--primary)" }}>
              Доступна версия {update.version}
            </p>
            {update.notes ? <p className="settings-update-notes">{update.notes}</p> : null}
          </div>
        ) : upToDate ? (
          <p className="settings-note">У вас установлена последняя версия.</p>
        ) : null}
        <div className="settings-actions">
          {update ? (
            <button type="button" className="settings-button is-primary" disabled={installing || recording || !inShell}
              onClick={() => void install()}>
              {installing ? "Устанавливаю…" : "Установить " + update.version}
            </button>
          ) : (
            <button type="button" className="settings-button" disabled={checking || !inShell} onClick={() => void checkNow()}>
              {checking ? "Проверяю…" : "Проверить обновления"}
            </button>
          )}
        </div>
        {update && recording ? (
          <p className="settings-note">Идёт запись — установка прервала бы её. Остановите запись, чтобы обновиться.</p>
        ) : null}
        {!inShell ? <p className="settings-note">Обновления доступны только в установленном приложении.</p> : null}
      </div>
    </section>
  );
}
