// The settings view: one column of six sections, each editing a local copy saved only by its own
// button, which stays disabled until the section has loaded (a failed load never writes empty
// values). The profile and the speech settings share the account and the sign-in, so they live
// here; the other four sections keep their own state.
import { useCallback, useEffect, useRef, useState } from "react";
import { bridge, type AccountSnapshot, type AiKeyCheck, type AiSettings } from "../../bridge";
import { DEFAULT_OPENAI_BASE_URL, DEFAULT_SERVER_URL } from "../../config";
import { showToast } from "../../ui/toast";
import { quotaLine } from "./account";
import { FolderSection } from "./FolderSection";
import { ProfileCard, type ProfileDraft } from "./ProfileCard";
import { KeyCheckRow, SettingsField } from "./SettingsField";
import { TelegramSection } from "./TelegramSection";
import { TrackerSection } from "./TrackerSection";
import { UpdatesSection } from "./UpdatesSection";
import { errorText, runBusy, useAlive } from "./lifecycle";

export interface SettingsViewProps {
  recording?: boolean;
  onLoggedOut: () => void;
  accountHint: AccountSnapshot | null;
  onAccountUpdated: (account: AccountSnapshot) => void;
}

export const SIGN_IN_LIMIT_MS = 300_000;
export const CLAIM_INTERVAL_MS = 2_000;

const EMPTY_AI: AiSettings = {
  deepgram_key: "",
  openai_key: "",
  openai_base_url: "",
  openai_proxy: "",
  model_fast: "",
  model_strong: "",
  mode: "own",
  server_url: "",
  server_token: "",
};

const draftOf = (a: AccountSnapshot | null): ProfileDraft => ({
  name: a?.display_name ?? "",
  bio: a?.bio ?? "",
  accent: a?.accent || "ember",
  avatar: a?.avatar_b64 ?? null,
});

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function SettingsView({ recording = false, onLoggedOut, accountHint, onAccountUpdated }: SettingsViewProps) {
  const alive = useAlive();
  const isAlive = useCallback(() => alive.current, [alive]);
  const inShell = bridge.available();

  const [ai, setAi] = useState<AiSettings>(EMPTY_AI);
  const [loading, setLoading] = useState(true);
  const [aiLoaded, setAiLoaded] = useState(false);
  const [aiSaving, setAiSaving] = useState(false);
  const [checking, setChecking] = useState(false);
  const [check, setCheck] = useState<AiKeyCheck | null>(null);
  const [account, setAccount] = useState<AccountSnapshot | null>(accountHint);
  const [signingIn, setSigningIn] = useState(false);
  const signInRunning = useRef(false);
  const [signInStatus, setSignInStatus] = useState<string | null>(null);
  const [refreshing, setRefreshing] = useState(false);
  const [draft, setDraft] = useState<ProfileDraft>(() => draftOf(accountHint));
  const [dirty, setDirty] = useState(false);
  const [profileSaving, setProfileSaving] = useState(false);
  // The sign-in loop reads the latest copy without restarting on every keystroke.
  const aiRef = useRef(ai);
  aiRef.current = ai;

  useEffect(() => {
    if (!inShell) {
      setLoading(false);
      return;
    }
    bridge.getAiSettings().then(
      (s) => {
        if (!alive.current) return;
        setAi(s);
        setAiLoaded(true);
        setLoading(false);
      },
      () => alive.current && setLoading(false),
    );
    bridge.getAccount().then(
      (a) => alive.current && setAccount(a),
      () => {},
    );
    return () => {
      signInRunning.current = false;
    };
  }, [inShell, alive]);

  // The frame's copy of the account wins, and so do its profile fields unless edited here.
  const dirtyRef = useRef(dirty);
  dirtyRef.current = dirty;
  useEffect(() => {
    if (!accountHint) return;
    setAccount(accountHint);
    if (!dirtyRef.current) setDraft(draftOf(accountHint));
  }, [accountHint]);

  const blocked = loading || !inShell;
  const aiSaveDisabled = aiSaving || blocked || !aiLoaded;
  const signedIn = ai.server_token !== "";
  const own = ai.mode !== "account";

  const editAi = (change: Partial<AiSettings>) => setAi((s) => ({ ...s, ...change }));
  const editProfile = (change: Partial<ProfileDraft>) => {
    setDraft((d) => ({ ...d, ...change }));
    setDirty(true);
  };
  const takeAccount = (a: AccountSnapshot) => {
    setAccount(a);
    setDraft(draftOf(a));
    setDirty(false);
    onAccountUpdated(a);
  };

  const saveAi = () =>
    runBusy(alive, setAiSaving, async () => {
      await bridge.setAiSettings(ai);
      if (alive.current) showToast("Настройки сохранены");
    });

  // Checks the keys as stored, not the copy being edited.
  const verify = () => {
    setCheck(null);
    return runBusy(alive, setChecking, async () => {
      const result = await bridge.verifyAiKeys();
      if (alive.current) setCheck(result);
    });
  };

  const signIn = async () => {
    if (signInRunning.current) return;
    const url = (aiRef.current.server_url || DEFAULT_SERVER_URL).trim();
    signInRunning.current = true;
    setSigningIn(true);
    setSignInStatus("Откройте Telegram…");
    const going = () => signInRunning.current && alive.current;
    try {
      if (aiLoaded) {
        // Unsaved edits of the other fields are saved with it.
        const next = { ...aiRef.current, server_url: url, mode: "account" };
        await bridge.setAiSettings(next);
        if (!going()) return;
        setAi((s) => ({ ...s, server_url: url, mode: "account" }));
      }
      const started = await bridge.authStart(url);
      if (!going()) return;
      const deadline = Date.now() + SIGN_IN_LIMIT_MS;
      while (going() && Date.now() < deadline) {
        const claim = await bridge.authClaim(url, started.nonce);
        if (!going()) return;
        if (claim.status === "ready") {
          const signed = claim.account ?? null;
          setAccount(signed);
          const stored = await bridge.getAiSettings();
          if (!going()) return;
          setAi(stored);
          setSignInStatus(null);
          showToast("Готово, " + (signed?.telegram_username ? "@" + signed.telegram_username : "аккаунт"));
          return;
        }
        setSignInStatus("Откройте Telegram и нажмите Start…");
        await sleep(CLAIM_INTERVAL_MS);
      }
      if (alive.current) setSignInStatus("Время входа истекло — попробуйте снова");
    } catch (e) {
      if (alive.current) {
        setSignInStatus(errorText(e));
        showToast(errorText(e));
      }
    } finally {
      signInRunning.current = false;
      if (alive.current) setSigningIn(false);
    }
  };

  const logout = async () => {
    try {
      await bridge.authLogout();
      if (!alive.current) return;
      setAccount(null);
      setAi((s) => ({ ...s, server_token: "" }));
      setSignInStatus(null);
      showToast("Вы вышли из аккаунта");
      onLoggedOut();
    } catch (e) {
      if (alive.current) showToast(errorText(e));
    }
  };

  const refreshQuota = () =>
    runBusy(alive, setRefreshing, async () => {
      const a = await bridge.refreshAccount();
      if (!alive.current) return;
      takeAccount(a);
      showToast("Квота обновлена");
    });

  const saveProfile = () =>
    runBusy(alive, setProfileSaving, async () => {
      const a = await bridge.updateProfile({
        display_name: draft.name,
        bio: draft.bio,
        accent: draft.accent,
        avatar_b64: draft.avatar,
        clear_avatar: draft.avatar === null,
      });
      if (!alive.current) return;
      takeAccount(a);
      showToast("Профиль сохранён");
    });

  const profileLocked = blocked || recording || profileSaving;

  return (
    <div className="settings-view">
      <div className="settings-column stagger-stack">
        {signedIn ? (
          <ProfileCard
            account={account}
            draft={draft}
            onEdit={editProfile}
            disabled={profileLocked}
            saveDisabled={!dirty || profileLocked}
            saving={profileSaving}
            onSave={() => void saveProfile()}
            isAlive={isAlive}
          />
        ) : null}

        <section className="settings-section" aria-labelledby="settings-ai">
          <h2 id="settings-ai" className="settings-heading font-display">
            Ключи ИИ
          </h2>
          <p className="settings-lead">
            Нужны для распознавания речи (Deepgram) и составления отчёта (OpenAI{"\u2011"}совместимый API).
          </p>
          <div className="settings-card">
            <div className="settings-modes" role="group" aria-label="Режим">
              <button
                type="button"
                className={!own ? "settings-mode is-current" : "settings-mode"}
                aria-pressed={!own}
                disabled={blocked}
                onClick={() => editAi({ mode: "account" })}
              >
                Аккаунт
              </button>
              <button
                type="button"
                className={own ? "settings-mode is-current" : "settings-mode"}
                aria-pressed={own}
                disabled={blocked}
                onClick={() => editAi({ mode: "own" })}
              >
                Свои ключи
              </button>
            </div>

            {own ? (
              <>
                <SettingsField label="Ключ Deepgram" type="password" value={ai.deepgram_key} disabled={blocked}
                  onChange={(v) => editAi({ deepgram_key: v })} />
                <SettingsField label="Ключ OpenAI" type="password" value={ai.openai_key} disabled={blocked}
                  onChange={(v) => editAi({ openai_key: v })} />
                <SettingsField label="Base URL OpenAI" value={ai.openai_base_url} placeholder={DEFAULT_OPENAI_BASE_URL}
                  disabled={blocked} onChange={(v) => editAi({ openai_base_url: v })} />
                <SettingsField label="Прокси OpenAI" type="password" value={ai.openai_proxy}
                  placeholder="http://user:password@proxy.example.com:8080 (необязательно)" disabled={blocked}
                  onChange={(v) => editAi({ openai_proxy: v })} />
                <div className="settings-pair">
                  <SettingsField label="Модель (быстрая)" value={ai.model_fast} placeholder="gpt-5.4-mini" disabled={blocked}
                    onChange={(v) => editAi({ model_fast: v })} />
                  <SettingsField label="Модель (сильная)" value={ai.model_strong} placeholder="gpt-5.5" disabled={blocked}
                    onChange={(v) => editAi({ model_strong: v })} />
                </div>
                <p className="settings-note">Приватность: текст транскрипта звонка отправляется в OpenAI для составления отчёта.</p>
              </>
            ) : (
              <>
                <SettingsField label="Адрес сервера" value={ai.server_url} placeholder={DEFAULT_SERVER_URL}
                  disabled={blocked || signingIn || signedIn} onChange={(v) => editAi({ server_url: v })} />
                {signedIn ? (
                  <>
                    <p className="settings-quota">{quotaLine(account)}</p>
                    <div className="settings-row">
                      <button type="button" className="settings-button" disabled={blocked} onClick={() => void logout()}>
                        Выйти
                      </button>
                      <button type="button" className="settings-button" disabled={blocked || refreshing}
                        onClick={() => void refreshQuota()}>
                        {refreshing ? "Обновляю…" : "Обновить квоту"}
                      </button>
                    </div>
                  </>
                ) : (
                  <div className="settings-sign-in">
                    <button type="button" className="settings-button is-primary" disabled={blocked || signingIn || !aiLoaded}
                      onClick={() => void signIn()}>
                      {signingIn ? "Жду Telegram…" : "Войти через Telegram"}
                    </button>
                    {signInStatus ? <p className="settings-status">{signInStatus}</p> : null}
                  </div>
                )}
                <p className="settings-note">
                  Ключи и расход — на стороне сервера. Регистрация через Telegram обязательна: без входа приложение недоступно.
                </p>
                <p className="settings-note">
                  Приватность: аудио и текст транскрипта проходят через наш сервер; отчёт составляется через OpenAI. Аудио на
                  сервере не сохраняется.
                </p>
              </>
            )}

            <div className="settings-actions">
              <button type="button" className="settings-button is-primary" disabled={aiSaveDisabled} onClick={() => void saveAi()}>
                {aiSaving ? "Сохраняю…" : "Сохранить"}
              </button>
              {own ? (
                <button type="button" className="settings-button" disabled={checking || blocked} onClick={() => void verify()}>
                  {checking ? "Проверяю…" : "Проверить"}
                </button>
              ) : null}
            </div>
            {own && check ? (
              <div className="settings-key-checks">
                <KeyCheckRow label="Deepgram" ok={check.deepgram_ok} msg={check.deepgram_msg} />
                <KeyCheckRow label="OpenAI" ok={check.openai_ok} msg={check.openai_msg} />
              </div>
            ) : null}
          </div>
          {!inShell ? (
            <p className="settings-note">Браузерный режим — настройки недоступны (нужен запуск в приложении).</p>
          ) : !loading && !aiLoaded ? (
            <p className="settings-note" style={{ color: "var(--destructive)" }}>
              Не удалось загрузить настройки — перезапустите приложение.
            </p>
          ) : null}
        </section>

        <TrackerSection recording={recording} />
        <TelegramSection recording={recording} />
        <FolderSection />
        <UpdatesSection recording={recording} />
      </div>
    </div>
  );
}
