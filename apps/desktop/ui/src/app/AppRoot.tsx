// Placeholder root until the application frame is built; it shows the page is alive.
export function AppRoot() {
  return (
    <main className="app-placeholder">
      <h1 className="font-display">Brindle</h1>
    </main>
  );
}
