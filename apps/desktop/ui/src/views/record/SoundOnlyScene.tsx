// The decorative call shown for sound-only recording: three participants, the first speaking, and
// a self view in the corner. Nothing is captured for it.
const PEOPLE = [
  { initials: "АК", tone: "tag-1" },
  { initials: "МП", tone: "tag-3" },
  { initials: "ОС", tone: "tag-4" },
];

export function SoundOnlyScene() {
  return (
    <div className="sound-scene" data-scene="sound-only" aria-hidden="true">
      {PEOPLE.map((p, i) => (
        <div key={p.initials} className={"sound-tile" + (i === 0 ? " is-speaking" : "")}>
          <span className={`sound-avatar font-display is-${p.tone}`}>{p.initials}</span>
        </div>
      ))}
      <div className="sound-self">
        <span className="sound-avatar is-small font-display">Я</span>
      </div>
    </div>
  );
}
