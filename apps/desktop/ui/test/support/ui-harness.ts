// The page's shared components for the Chromium tests, mounted into the served page on their own
// root (a second copy of React beside the page's, which is fine for separate roots).
import { createElement, type ComponentType } from "react";
import { flushSync } from "react-dom";
import { createRoot, type Root } from "react-dom/client";
import { AppRoot } from "../../src/app/AppRoot";
import * as accent from "../../src/ui/accent";
import type { AccountSnapshot } from "../../src/bridge";
import { MainBackdrop } from "../../src/ui/backdrop";
import { SettingsView } from "../../src/views/settings/SettingsView";
import * as theme from "../../src/ui/theme";
import * as toast from "../../src/ui/toast";

// Applies the accent of the account it is given, as the frame does.
function AccentFollower({ account }: { account: { accent?: string | null } | null }) {
  accent.useAccent(account);
  return null;
}

// What the mounted views handed to the frame, in order.
const events: { kind: string; account?: AccountSnapshot }[] = [];

// The settings view with the frame's two actions recorded in `events`.
function SettingsHost({ recording, accountHint }: { recording?: boolean; accountHint: AccountSnapshot | null }) {
  return createElement(SettingsView, {
    recording,
    accountHint,
    onLoggedOut: () => events.push({ kind: "loggedOut" }),
    onAccountUpdated: (account: AccountSnapshot) => events.push({ kind: "accountUpdated", account }),
  });
}

const components: Record<string, ComponentType<any>> = {
  AppRoot,
  ToastStack: toast.ToastStack,
  ThemeToggle: theme.ThemeToggle,
  MainBackdrop,
  AccentFollower,
  SettingsHost,
};
const roots = new Map<string, Root>();

// Mounts a component by name into a new element (appended to `parent`, the body by default) and
// renders it synchronously; the element gets the id given.
function mount(id: string, name: string, props: Record<string, unknown> = {}, parent?: string): void {
  const host = document.createElement("div");
  host.id = id;
  (parent ? document.querySelector(parent)! : document.body).append(host);
  const root = createRoot(host);
  roots.set(id, root);
  flushSync(() => root.render(createElement(components[name], props)));
}

// Renders the mounted component again with new properties.
function update(id: string, name: string, props: Record<string, unknown> = {}): void {
  flushSync(() => roots.get(id)!.render(createElement(components[name], props)));
}

function unmount(id: string): void {
  roots.get(id)?.unmount();
  roots.delete(id);
  document.getElementById(id)?.remove();
}

export const ui = { mount, update, unmount, components, events, accent, theme, toast };
