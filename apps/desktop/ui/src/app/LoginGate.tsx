// The sign-in gate: a Telegram sign-in started from one button, then claimed every 2 s for at most
// 300 s until the account server hands over the account.
import { useEffect, useRef, useState } from "react";
import { bridge, SHELL_NAME } from "../bridge";
import type { AccountSnapshot } from "../bridge";
import { DEFAULT_SERVER_URL } from "../config";
import { MainBackdrop } from "../ui/backdrop";
import { showToast } from "../ui/toast";
import { LogoMark } from "./NavigationRail";

export const CLAIM_INTERVAL_MS = 2000;
export const SIGN_IN_DEADLINE_MS = 300_000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The sign-in address comes from the account server: only an https address becomes a link, so a
// "javascript:" or other address can never run in the page.
export function httpsLink(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    return new URL(url).protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

export function serverAddress(stored: string | null | undefined): string {
  const chosen = (stored || DEFAULT_SERVER_URL).trim();
  return chosen === "" ? DEFAULT_SERVER_URL : chosen;
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

export interface LoginGateProps {
  onRegistered(account: AccountSnapshot): void;
}

export function LoginGate({ onRegistered }: LoginGateProps) {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [link, setLink] = useState<string | null>(null);
  const running = useRef(false);
  const shown = useRef(true);
  const registered = useRef(onRegistered);
  registered.current = onRegistered;

  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
      running.current = false;
    };
  }, []);

  const signIn = async () => {
    if (running.current) return;
    if (!bridge.available()) {
      showToast(`Запустите ${SHELL_NAME} как приложение (не браузер)`);
      return;
    }
    running.current = true;
    setBusy(true);
    setStatus("Открываю Telegram…");
    setLink(null);
    try {
      const settings = await bridge.getAiSettings();
      const serverUrl = serverAddress(settings.server_url);
      await bridge.setAiSettings({ ...settings, mode: "account", server_url: serverUrl });
      const start = await bridge.authStart(serverUrl);
      if (!running.current) return;
      setLink(start.url);
      setStatus("В Telegram нажмите Start у бота…");
      const deadline = Date.now() + SIGN_IN_DEADLINE_MS;
      while (running.current && Date.now() < deadline) {
        const claim = await bridge.authClaim(serverUrl, start.nonce);
        if (!running.current) return;
        if (claim.status === "ready" && claim.account) {
          setStatus(null);
          const name = claim.account.telegram_username;
          showToast("Готово, " + (name ? "@" + name : "аккаунт"));
          registered.current(claim.account);
          return;
        }
        setStatus("Жду подтверждения в Telegram…");
        await sleep(CLAIM_INTERVAL_MS);
      }
      if (running.current) setStatus("Время истекло — нажмите кнопку ещё раз");
    } catch (err) {
      if (running.current) {
        setStatus(String(err));
        showToast(String(err));
      }
    } finally {
      running.current = false;
      if (shown.current) setBusy(false);
    }
  };

  const safeLink = httpsLink(link);
  return (
    <div className="login-gate">
      <MainBackdrop />
      <div className="login-gate-card">
        <div className="login-gate-logo">
          <LogoMark recording={false} />
        </div>
        <h1 className="login-gate-title font-display">{SHELL_NAME}</h1>
        <p className="login-gate-lead">
          Перед использованием зарегистрируйтесь через Telegram. Так мы привяжем квоту и сохраним ваш аккаунт.
        </p>
        <ol className="login-gate-steps">
          <li>
            <span>Нажмите кнопку ниже — откроется бот</span>
          </li>
          <li>
            <span>
              В Telegram нажмите <strong>Start</strong>
            </span>
          </li>
          <li>
            <span>Вернитесь сюда — вход завершится сам</span>
          </li>
        </ol>
        <button type="button" className="login-gate-button" disabled={busy} onClick={signIn}>
          {busy ? "Жду Telegram…" : "Зарегистрироваться через Telegram"}
        </button>
        {status !== null && (
          <p className="login-gate-status" role="status">
            {status}
          </p>
        )}
        {safeLink !== null && (
          <p className="login-gate-link">
            Если Telegram не открылся:{" "}
            <a href={safeLink} target="_blank" rel="noreferrer noopener">
              открыть ссылку
            </a>
          </p>
        )}
        <p className="login-gate-footer">Brindle · {hostOf(DEFAULT_SERVER_URL)}</p>
      </div>
    </div>
  );
}
