// Sending a recording's report to Telegram: the user's own chat, the saved contacts and one typed
// recipient. The native side composes the message and chooses the relay.
import { useCallback, useRef, useState } from "react";
import { bridge } from "../../../bridge";
import type { TgContact } from "../../../bridge";
import { showToast } from "../../../ui/toast";
import { usePanelOpening } from "./panelOpening";

export const SELF_RECIPIENT = "me";

export interface TelegramPanel {
  open: boolean;
  loading: boolean;
  sending: boolean;
  contacts: TgContact[];
  chosen: string[];
  extra: string;
  // beforeOpen closes what the panel replaces (the export menu, the tracker panel).
  show(beforeOpen: () => void): Promise<void>;
  send(recordingId: number): Promise<void>;
  close(): void;
  toggle(recipient: string, on: boolean): void;
  setExtra(text: string): void;
}

export function useTelegramPanel(): TelegramPanel {
  const { open, loading, shown, setOpen, show: opening } = usePanelOpening();
  const [sending, setSending] = useState(false);
  const [contacts, setContacts] = useState<TgContact[]>([]);
  const [chosen, setChosen] = useState<string[]>([]);
  const [extra, setExtra] = useState("");
  const chosenRef = useRef(chosen);
  chosenRef.current = chosen;
  const extraRef = useRef(extra);
  extraRef.current = extra;

  const show = useCallback(
    (beforeOpen: () => void) =>
      opening(beforeOpen, async () => {
        // Without readable settings the panel still offers the user's own chat.
        const settings = await bridge.getTgNotifySettings().catch(() => ({ bot_token: "", contacts: [] as TgContact[] }));
        if (!shown.current) return;
        const list = Array.isArray(settings.contacts) ? settings.contacts : [];
        const recipients = [SELF_RECIPIENT];
        for (const c of list) if (c.chat_id && !recipients.includes(c.chat_id)) recipients.push(c.chat_id);
        setContacts(list);
        setChosen(recipients);
      }),
    [opening, shown],
  );

  const send = useCallback(async (recordingId: number) => {
    const recipients = [...chosenRef.current];
    const typed = extraRef.current.trim();
    if (typed !== "" && !recipients.includes(typed)) recipients.push(typed);
    if (recipients.length === 0) {
      showToast("Выбери хотя бы одного получателя");
      return;
    }
    setSending(true);
    try {
      const answer = await bridge.sendRecordingToTg(recordingId, recipients);
      if (!shown.current) return;
      const failed = Array.isArray(answer.failed) ? answer.failed.length : 0;
      showToast(`В Telegram: ${answer.sent} сообщ.` + (failed > 0 ? ` · ошибки: ${failed}` : ""));
      setOpen(false);
      setExtra("");
    } catch (err) {
      if (shown.current) showToast(String(err));
    } finally {
      if (shown.current) setSending(false);
    }
  }, [shown, setOpen]);

  const toggle = useCallback((recipient: string, on: boolean) => {
    setChosen((list) => (on ? (list.includes(recipient) ? list : [...list, recipient]) : list.filter((r) => r !== recipient)));
  }, []);
  const close = useCallback(() => setOpen(false), [setOpen]);

  return { open, loading, sending, contacts, chosen, extra, show, send, close, toggle, setExtra };
}

export interface TelegramSendDialogProps {
  panel: TelegramPanel;
  // The shown recording may be sent now (a panel stays open across recordings).
  canSend: boolean;
  onSend(): void;
}

export function TelegramSendDialog({ panel, canSend, onSend }: TelegramSendDialogProps) {
  return (
    <section className="delivery-panel" aria-label="Отправить в Telegram">
      <h3 className="delivery-panel-title font-display">Отправить в Telegram</h3>
      <p className="delivery-panel-note">Через бота Parlevo (как при входе). Summary и задачи. Аудио на ПК.</p>
      {panel.loading ? (
        <p className="delivery-panel-loading">Загружаю…</p>
      ) : (
        <div className="delivery-recipients">
          <label className="delivery-recipient">
            <input
              type="checkbox"
              checked={panel.chosen.includes(SELF_RECIPIENT)}
              onChange={(e) => panel.toggle(SELF_RECIPIENT, e.target.checked)}
            />
            <span>Себе</span>
            <span className="delivery-recipient-hint">свой Telegram</span>
          </label>
          {panel.contacts.map((c, i) => (
            // A contact without a chat id names no recipient, so it cannot be ticked.
            <label key={`${c.id}:${i}`} className="delivery-recipient">
              <input
                type="checkbox"
                disabled={!c.chat_id}
                checked={c.chat_id !== "" && panel.chosen.includes(c.chat_id)}
                onChange={(e) => panel.toggle(c.chat_id, e.target.checked)}
              />
              <span>{c.name}</span>
              <span className="delivery-recipient-hint font-mono">{c.chat_id}</span>
            </label>
          ))}
        </div>
      )}
      <input
        type="text"
        className="delivery-extra font-mono"
        placeholder="@username или chat_id"
        aria-label="@username или chat_id"
        value={panel.extra}
        onChange={(e) => panel.setExtra(e.target.value)}
        spellCheck={false}
      />
      <div className="delivery-actions">
        <button type="button" className="lib-button" onClick={panel.close}>
          Отмена
        </button>
        <button type="button" className="lib-button is-primary" disabled={panel.sending || panel.loading || !canSend} onClick={onSend}>
          {panel.sending ? "Отправляю…" : "Отправить"}
        </button>
      </div>
    </section>
  );
}
