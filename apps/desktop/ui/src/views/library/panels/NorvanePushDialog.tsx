// Pushing a recording's tasks and commitments to a tracker project. The native side builds the
// tasks; the panel only lists the projects and names the chosen one.
import { useCallback, useRef, useState } from "react";
import { bridge } from "../../../bridge";
import type { NorvaneProject } from "../../../bridge";
import { showToast } from "../../../ui/toast";
import { usePanelOpening } from "./panelOpening";

export interface NorvanePanel {
  open: boolean;
  loading: boolean;
  pushing: boolean;
  projects: NorvaneProject[];
  chosen: string;
  show(beforeOpen: () => void): Promise<void>;
  push(recordingId: number): Promise<void>;
  close(): void;
  choose(projectId: string): void;
}

export function projectOptionText(p: NorvaneProject): string {
  return p.name + (p.client ? " · " + p.client : "") + " (" + p.status + ")";
}

export function useNorvanePanel(): NorvanePanel {
  const { open, loading, shown, setOpen, show: opening } = usePanelOpening();
  const [pushing, setPushing] = useState(false);
  const [projects, setProjects] = useState<NorvaneProject[]>([]);
  const [chosen, setChosen] = useState("");
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;

  const show = useCallback(
    (beforeOpen: () => void) =>
      opening(beforeOpen, async () => {
        const settings = await bridge.getNorvaneBridgeSettings();
        if (!shown.current) return;
        if (!(settings.url ?? "").trim() || !(settings.token ?? "").trim()) {
          showToast("Сначала укажи Norvane URL и токен в Настройках");
          setOpen(false);
          return;
        }
        const list = await bridge.listNorvaneProjects();
        if (!shown.current) return;
        setProjects(list);
        // A project the new list lacks is not kept: the drop-down could not show it.
        const previous = chosenRef.current;
        setChosen(previous && list.some((p) => p.id === previous) ? previous : list[0]?.id ?? "");
      }),
    [opening, shown, setOpen],
  );

  const push = useCallback(async (recordingId: number) => {
    const projectId = chosenRef.current;
    if (!projectId) {
      showToast("Выбери проект");
      return;
    }
    setPushing(true);
    try {
      const result = await bridge.pushRecordingToNorvane(recordingId, projectId, null);
      if (!shown.current) return;
      showToast(`В Norvane: ${result.tasks_created} задач → ${result.project_name}`);
      setOpen(false);
    } catch (err) {
      if (shown.current) showToast(String(err));
    } finally {
      if (shown.current) setPushing(false);
    }
  }, [shown, setOpen]);

  const close = useCallback(() => setOpen(false), [setOpen]);
  return { open, loading, pushing, projects, chosen, show, push, close, choose: setChosen };
}

export interface NorvanePushDialogProps {
  panel: NorvanePanel;
  // The shown recording may be pushed now (a panel stays open across recordings).
  canPush: boolean;
  onPush(): void;
}

export function NorvanePushDialog({ panel, canPush, onPush }: NorvanePushDialogProps) {
  return (
    <section className="delivery-panel" aria-label="Отправить в Norvane">
      <h3 className="delivery-panel-title font-display">Отправить в Norvane</h3>
      <p className="delivery-panel-note">Задачи из отчёта → проект (scope «Разработке») + пинг в TG. Аудио остаётся на ПК.</p>
      {panel.loading ? (
        <p className="delivery-panel-loading">Загружаю проекты…</p>
      ) : (
        <select
          className="delivery-project"
          aria-label="Проект"
          value={panel.chosen}
          onChange={(e) => panel.choose(e.target.value)}
        >
          {panel.projects.length === 0 ? (
            <option value="">Нет проектов</option>
          ) : (
            panel.projects.map((p, i) => (
              <option key={`${p.id}:${i}`} value={p.id}>
                {projectOptionText(p)}
              </option>
            ))
          )}
        </select>
      )}
      <div className="delivery-actions">
        <button type="button" className="lib-button" onClick={panel.close}>
          Отмена
        </button>
        <button
          type="button"
          className="lib-button is-primary"
          disabled={panel.pushing || panel.loading || !panel.chosen || !canPush}
          onClick={onPush}
        >
          {panel.pushing ? "Отправляю…" : "Отправить задачи"}
        </button>
      </div>
    </section>
  );
}
