// The settings view's small parts: a captioned one-line input and a line of the key check.
export interface SettingsFieldProps {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  placeholder?: string;
  disabled?: boolean;
  mono?: boolean;
}

export function SettingsField({ label, value, onChange, type = "text", placeholder, disabled, mono }: SettingsFieldProps) {
  return (
    <label className="settings-field">
      <span className="settings-caption">{label}</span>
      <input
        className={mono ? "settings-input font-mono" : "settings-input"}
        type={type}
        value={value}
        placeholder={placeholder}
        disabled={disabled}
        autoComplete="off"
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
      />
    </label>
  );
}

export interface KeyCheckRowProps {
  label: string;
  ok: boolean;
  msg: string;
}

export function KeyCheckRow({ label, ok, msg }: KeyCheckRowProps) {
  return (
    <div className="settings-key-check">
      <span className="settings-dot" style={{ background: ok ? "var(--sage)" : "var(--destructive)" }} />
      <span className="settings-key-check-label">{label}</span>
      <span className="settings-key-check-msg" title={msg}>
        {msg}
      </span>
    </div>
  );
}
