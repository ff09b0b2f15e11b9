// The navigation rail: the logo, the three views with a sliding marker, the word mark and the
// account button at the foot.
import { memo } from "react";
import type { AccountSnapshot } from "../bridge";
import type { View } from "./keys";

export const MAKER_NAME = "Brindle";

const ITEMS: { view: View; label: string; shortcut: string }[] = [
  { view: "record", label: "Запись", shortcut: "Alt+1" },
  { view: "library", label: "Библиотека", shortcut: "Alt+2" },
  { view: "settings", label: "Настройки", shortcut: "Alt+3" },
];

// One rail button and one gap.
export const RAIL_STEP_PX = 60;

export function LogoMark({ recording }: { recording: boolean }) {
  return (
    <span className={recording ? "logo-mark is-recording" : "logo-mark"} role="img" aria-label={MAKER_NAME} title={MAKER_NAME}>
      <span className="logo-mark-dot" />
    </span>
  );
}

export function Wordmark() {
  return (
    <span className="wordmark font-display" aria-hidden="true">
      Parlevo
    </span>
  );
}

export function accountTooltip(account: AccountSnapshot | null): string {
  const name = account?.display_name?.trim();
  if (name) return name;
  if (account?.telegram_username) return "@" + account.telegram_username;
  return "Кабинет";
}

export function accountLetter(account: AccountSnapshot | null): string {
  const source = account?.display_name?.trim() || account?.telegram_username || "К";
  return Array.from(source)[0].toUpperCase();
}

export function avatarSrc(b64: string): string {
  return b64.startsWith("data:") ? b64 : "data:image/jpeg;base64," + b64;
}

export function AccountButton({ account, onOpen }: { account: AccountSnapshot | null; onOpen(): void }) {
  const tooltip = accountTooltip(account);
  return (
    <button type="button" className="account-button" title={tooltip} aria-label={tooltip} onClick={onOpen}>
      {account?.avatar_b64 ? (
        <img className="account-avatar" src={avatarSrc(account.avatar_b64)} alt="" />
      ) : (
        <span className="account-letter font-display" aria-hidden="true">
          {accountLetter(account)}
        </span>
      )}
    </button>
  );
}

export interface NavigationRailProps {
  view: View;
  recording: boolean;
  account: AccountSnapshot | null;
  onNavigate(view: View): void;
}

function RailIcon({ view }: { view: View }) {
  const common = { width: 20, height: 20, viewBox: "0 0 20 20", fill: "none", stroke: "currentColor", strokeWidth: 1.6 } as const;
  if (view === "record")
    return (
      <svg {...common} aria-hidden="true">
        <circle cx="10" cy="10" r="6.5" />
        <circle cx="10" cy="10" r="2.6" fill="currentColor" stroke="none" />
      </svg>
    );
  if (view === "library")
    return (
      <svg {...common} aria-hidden="true" strokeLinecap="round">
        <rect x="3.5" y="3.5" width="13" height="13" rx="2.5" />
        <path d="M7 8h6M7 11h6M7 14h3.5" />
      </svg>
    );
  return (
    <svg {...common} aria-hidden="true" strokeLinecap="round">
      <path d="M4 6h8M15 6h1M4 14h2M9 14h7" />
      <circle cx="13.5" cy="6" r="1.8" />
      <circle cx="7.5" cy="14" r="1.8" />
    </svg>
  );
}

function NavigationRailImpl({ view, recording, account, onNavigate }: NavigationRailProps) {
  const index = ITEMS.findIndex((i) => i.view === view);
  return (
    <aside className="app-rail">
      <LogoMark recording={recording} />
      <nav className="app-rail-nav" aria-label="Основная навигация">
        <span
          className={index < 0 ? "rail-cursor is-hidden" : "rail-cursor"}
          style={{ transform: `translateY(${Math.max(index, 0) * RAIL_STEP_PX}px)` }}
          aria-hidden="true"
        />
        {ITEMS.map((item) => (
          <button
            key={item.view}
            type="button"
            className={item.view === view ? "rail-button is-active" : "rail-button"}
            aria-label={item.label}
            aria-keyshortcuts={item.shortcut}
            aria-current={item.view === view ? "page" : undefined}
            title={`${item.label} · ${item.shortcut}`}
            onClick={() => onNavigate(item.view)}
          >
            <RailIcon view={item.view} />
          </button>
        ))}
      </nav>
      <div className="app-rail-footer">
        <Wordmark />
        <AccountButton account={account} onOpen={() => onNavigate("settings")} />
      </div>
    </aside>
  );
}

export const NavigationRail = memo(NavigationRailImpl);
