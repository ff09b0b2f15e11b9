// Marks the next recording as an English lesson; the switch is stored natively at once.
export interface LessonToggleProps {
  on: boolean;
  disabled: boolean;
  onToggle: () => void;
}

export function LessonToggle({ on, disabled, onToggle }: LessonToggleProps) {
  return (
    <button
      type="button"
      className={"lesson-toggle transition" + (on ? " is-on" : "")}
      aria-pressed={on}
      title="Разбирать запись как урок английского"
      disabled={disabled}
      onClick={onToggle}
    >
      <span className="lesson-toggle-mark" aria-hidden="true" />
      Урок английского
    </button>
  );
}
