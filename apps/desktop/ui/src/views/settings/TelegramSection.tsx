// "Telegram (рассылка созвонов)": sending recordings to oneself, an optional own bot, and the
// contacts a recording can be sent to. After a save the list is what the native side stored.
import { useState } from "react";
import { bridge, type TgContact, type TgNotifySettings } from "../../bridge";
import { showToast } from "../../ui/toast";
import { SettingsField } from "./SettingsField";
import { runBusy, useAlive, useLoadedCopy } from "./lifecycle";

export function newContactId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  return typeof c?.randomUUID === "function" ? c.randomUUID() : "c-" + Date.now();
}

export function TelegramSection({ recording }: { recording: boolean }) {
  const alive = useAlive();
  const inShell = bridge.available();
  const [settings, setSettings, loaded] = useLoadedCopy<TgNotifySettings>(bridge.getTgNotifySettings, {
    bot_token: "",
    contacts: [],
    auto_send_self: true,
  });
  const [saving, setSaving] = useState(false);
  const [name, setName] = useState("");
  const [chatId, setChatId] = useState("");

  const add = () => {
    const id = chatId.trim();
    if (!id) return;
    const contact: TgContact = { id: newContactId(), name: name.trim() || id, chat_id: id };
    setSettings((s) => ({ ...s, contacts: [...s.contacts, contact] }));
    setName("");
    setChatId("");
  };
  const remove = (id: string) => setSettings((s) => ({ ...s, contacts: s.contacts.filter((c) => c.id !== id) }));

  const save = () =>
    runBusy(alive, setSaving, async () => {
      await bridge.setTgNotifySettings(settings);
      const stored = await bridge.getTgNotifySettings();
      if (!alive.current) return;
      setSettings(stored);
      showToast("Telegram: сохранено");
    });

  const locked = !inShell || recording;
  return (
    <section className="settings-section" aria-labelledby="settings-telegram">
      <h2 id="settings-telegram" className="settings-heading font-display">
        Telegram (рассылка созвонов)
      </h2>
      <p className="settings-lead">
        После созвона файл записи (mp4/ogg) уходит <b>себе в Telegram</b> через бота Parlevo — отдельный токен не нужен. Лимит
        Telegram: 50 МБ. Кнопка «В Telegram» шлёт ещё и текст отчёта.
      </p>
      <div className="settings-card">
        <label className="settings-check">
          <input
            type="checkbox"
            checked={settings.auto_send_self !== false}
            disabled={locked}
            onChange={(e) => {
              const auto_send_self = e.target.checked;
              setSettings((s) => ({ ...s, auto_send_self }));
            }}
          />
          <span>Автоматически слать запись себе после созвона</span>
        </label>
        <SettingsField label="Токен бота (необязательно)" type="password" value={settings.bot_token}
          placeholder="123456789:AAE…" disabled={locked} onChange={(bot_token) => setSettings((s) => ({ ...s, bot_token }))} />

        <div className="settings-field">
          <span className="settings-caption">Контакты (имя + chat_id)</span>
          {settings.contacts.length === 0 ? (
            <p className="settings-note settings-contacts-empty">
              Пока никого — добавьте коллег, чтобы отправлять им записи и отчёты.
            </p>
          ) : (
            <ul className="settings-contacts">
              {settings.contacts.map((c, i) => (
                // Ids made from the clock could repeat within a millisecond; the position keeps keys apart.
                <li key={`${c.id}-${i}`} className="settings-contact">
                  <b className="settings-contact-name">{c.name}</b>
                  <span className="settings-contact-chat font-mono">{c.chat_id}</span>
                  <button type="button" className="settings-button is-quiet" disabled={locked} onClick={() => remove(c.id)}>
                    Удалить
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <div className="settings-contact-add">
          <SettingsField label="Имя" value={name} placeholder="Анна" disabled={locked} onChange={setName} />
          <SettingsField label="chat_id" value={chatId} placeholder="123456789" mono disabled={locked} onChange={setChatId} />
          <button type="button" className="settings-button" disabled={locked || chatId.trim() === ""} onClick={add}>
            Добавить
          </button>
        </div>
        <div className="settings-actions">
          <button type="button" className="settings-button is-primary" disabled={!loaded || saving || locked}
            onClick={() => void save()}>
            {saving ? "Сохраняю…" : "Сохранить Telegram"}
          </button>
        </div>
      </div>
    </section>
  );
}
