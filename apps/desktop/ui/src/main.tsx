import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AppRoot } from "./app/AppRoot";
import "./styles/index.css";

// Page tests of single pieces ask for the page without the application.
const bare = (globalThis as { __BRINDLE_BARE_PAGE__?: boolean }).__BRINDLE_BARE_PAGE__ === true;
const root = document.getElementById("root");
if (root && !bare) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
