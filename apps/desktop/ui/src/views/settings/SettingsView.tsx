// Placeholder until the settings view lands: takes the view's properties, draws a marker.
import type { AccountSnapshot } from "../../bridge";

export interface SettingsViewProps {
  recording: boolean;
  accountHint: AccountSnapshot | null;
  onAccountUpdated(account: AccountSnapshot): void;
  onLoggedOut(): void;
}

export function SettingsView(_props: SettingsViewProps) {
  return <section className="view-placeholder" />;
}
