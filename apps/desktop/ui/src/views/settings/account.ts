// How the settings view names an account and its quota, and the image address of an avatar.
import type { AccountSnapshot } from "../../bridge";

type Named = Pick<AccountSnapshot, "display_name" | "telegram_username">;

export function displayNameOf(account: Named | null | undefined): string {
  if (!account) return "Без имени";
  const name = (account.display_name ?? "").trim();
  if (name) return name;
  if (account.telegram_username) return "@" + account.telegram_username;
  return "Без имени";
}

export function quotaLine(account: AccountSnapshot | null | undefined): string {
  if (!account) return "Вход выполнен · квота загрузится после обновления";
  const left = Math.max(0, account.quota_limit - account.quota_used);
  return `${displayNameOf(account)} · ${account.plan} · осталось ${left} из ${account.quota_limit}`;
}

// A stored avatar is bare Base64 of a JPEG, or already a data address.
export function avatarSrc(avatar: string | null | undefined): string | null {
  const text = (avatar ?? "").trim();
  if (!text) return null;
  return text.startsWith("data:") ? text : "data:image/jpeg;base64," + text;
}
