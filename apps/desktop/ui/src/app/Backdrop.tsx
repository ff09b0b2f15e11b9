// The decorative layers under the main area and the sign-in gate: grid, two glows, the cursor glow
// (placed through the area's "--mx" and "--my") and a grain.
export function Backdrop({ cursorGlow = false }: { cursorGlow?: boolean }) {
  return (
    <div className="app-backdrop" aria-hidden="true">
      <div className="app-backdrop-grid" />
      <div className="app-backdrop-glow-primary" />
      <div className="app-backdrop-glow-ember" />
      {cursorGlow && <div className="cursor-glow" />}
      <div className="app-backdrop-grain" />
    </div>
  );
}
