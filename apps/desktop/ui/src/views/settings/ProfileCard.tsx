// "Кабинет": the signed-in account's photo, name, bio and accent, edited locally and saved by
// "Сохранить профиль".
import { useRef } from "react";
import type { AccountSnapshot } from "../../bridge";
import { showToast } from "../../ui/toast";
import { AccentPalette } from "../../ui/accent";
import { avatarSrc, displayNameOf } from "./account";
import { toAvatarBase64 } from "./avatar";
import { errorText } from "./lifecycle";

export interface ProfileDraft {
  name: string;
  bio: string;
  accent: string;
  avatar: string | null;
}

export interface ProfileCardProps {
  account: AccountSnapshot | null;
  draft: ProfileDraft;
  onEdit: (change: Partial<ProfileDraft>) => void;
  // Photo, fields and swatches.
  disabled: boolean;
  saveDisabled: boolean;
  saving: boolean;
  onSave: () => void;
  isAlive: () => boolean;
}

export const NAME_MAX = 64;
export const BIO_MAX = 280;

export function ProfileCard({ account, draft, onEdit, disabled, saveDisabled, saving, onSave, isAlive }: ProfileCardProps) {
  const fileInput = useRef<HTMLInputElement>(null);
  // The account as it will look once saved.
  const edited: AccountSnapshot | null = account && {
    ...account,
    display_name: draft.name.trim() ? draft.name : account.display_name,
    bio: draft.bio.trim() ? draft.bio : account.bio,
    avatar_b64: draft.avatar,
  };
  const src = account ? avatarSrc(draft.avatar) : null;
  const letter = (draft.name.trim()[0] ?? account?.telegram_username?.[0] ?? "?").toUpperCase();

  const choose = () => fileInput.current?.click();
  const chosen = async (input: HTMLInputElement) => {
    const file = input.files?.[0];
    // Reset, so the same file can be chosen again.
    input.value = "";
    if (!file) return;
    if (!file.type.startsWith("image/")) {
      showToast("Нужен файл изображения");
      return;
    }
    try {
      const avatar = await toAvatarBase64(file);
      if (isAlive()) onEdit({ avatar });
    } catch (e) {
      if (isAlive()) showToast(errorText(e));
    }
  };

  return (
    <section className="settings-section" aria-labelledby="settings-profile">
      <h2 id="settings-profile" className="settings-heading font-display">
        Кабинет
      </h2>
      <p className="settings-lead">Фото, имя и цвет — как тебя видят в Parlevo.</p>
      <div className="settings-card">
        <div className="settings-profile-head">
          <button
            type="button"
            className="settings-avatar"
            title="Сменить фото"
            aria-label="Сменить фото"
            disabled={disabled}
            onClick={choose}
          >
            {src ? (
              <img className="settings-avatar-image" src={src} alt="" />
            ) : (
              <span className="settings-avatar-letter font-display">{letter}</span>
            )}
            <span className="settings-avatar-hover">фото</span>
          </button>
          <input
            ref={fileInput}
            className="settings-file"
            type="file"
            accept="image/*"
            hidden
            onChange={(e) => void chosen(e.currentTarget)}
          />
          <div className="settings-profile-names">
            <div className="settings-profile-name font-display">{displayNameOf(edited)}</div>
            {account?.telegram_username ? <div className="settings-profile-user">@{account.telegram_username}</div> : null}
            <div className="settings-row">
              <button type="button" className="settings-button" disabled={disabled} onClick={choose}>
                Сменить фото
              </button>
              {draft.avatar ? (
                <button type="button" className="settings-button" disabled={disabled} onClick={() => onEdit({ avatar: null })}>
                  Убрать
                </button>
              ) : null}
            </div>
          </div>
        </div>

        <label className="settings-field">
          <span className="settings-caption">Имя в Parlevo</span>
          <input
            className="settings-input"
            type="text"
            value={draft.name}
            maxLength={NAME_MAX}
            placeholder="Как к тебе обращаться"
            autoComplete="off"
            disabled={disabled}
            onChange={(e) => onEdit({ name: e.target.value })}
          />
        </label>
        <label className="settings-field">
          <span className="settings-caption">О себе</span>
          <textarea
            className="settings-input settings-textarea"
            rows={2}
            value={draft.bio}
            maxLength={BIO_MAX}
            placeholder="Коротко: роль, команда, вайб…"
            autoComplete="off"
            disabled={disabled}
            onChange={(e) => onEdit({ bio: e.target.value })}
          />
        </label>
        <div className="settings-field">
          <span className="settings-caption">Цвет акцента</span>
          <div className="settings-swatches" role="group" aria-label="Цвет акцента">
            {AccentPalette.map((a) => (
              <button
                key={a.id}
                type="button"
                className={a.id === draft.accent ? "settings-swatch is-chosen" : "settings-swatch"}
                style={{ background: a.swatch }}
                title={a.label}
                aria-label={a.label}
                aria-pressed={a.id === draft.accent}
                disabled={disabled}
                onClick={() => onEdit({ accent: a.id })}
              />
            ))}
          </div>
        </div>
        <div className="settings-actions">
          <button type="button" className="settings-button is-primary" disabled={saveDisabled} onClick={onSave}>
            {saving ? "Сохраняю…" : "Сохранить профиль"}
          </button>
        </div>
      </div>
    </section>
  );
}
