// The sign-in check at start and the sign-in gate, in Chromium with the stand-in and a paused clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { fixtureAnswers, openPage, sharedChromium } from "./support/chromium";
import { callNames, countCalls, runClock, setAnswer, settle, toastTexts } from "./support/frame";
import { signedInAnswers } from "./support/signed-in";
import type { Answer } from "./support/standin";

const chromium = sharedChromium();
const fixtures = fixtureAnswers();
const settings = fixtures.get_ai_settings.value as Record<string, unknown>;
const account = fixtures.get_account.value as Record<string, unknown>;

const stored = { ...account, display_name: "Сохранённый" };
const refreshed = { ...account, display_name: "Обновлённый" };

type Screen = "gate" | "frame";

async function screenShown(page: Page): Promise<Screen> {
  await page.locator(".login-gate, .app-frame").first().waitFor();
  return (await page.locator(".login-gate").count()) > 0 ? "gate" : "frame";
}

async function accountTooltip(page: Page): Promise<string | null> {
  return page.locator(".account-button").getAttribute("title");
}

describe("the sign-in check", () => {
  const token = (t: string): Answer => ({ value: { ...settings, server_token: t } });
  const cases: {
    name: string;
    answers: Record<string, Answer>;
    screen: Screen;
    tooltip?: string;
    logout: boolean;
    noFurther?: boolean;
  }[] = [
    { name: "a token of blanks", answers: { get_ai_settings: token("  \t ") }, screen: "gate", logout: false, noFurther: true },
    { name: "no token", answers: { get_ai_settings: token("") }, screen: "gate", logout: false, noFurther: true },
    {
      name: "refresh succeeds",
      answers: { get_ai_settings: token("t"), get_account: { value: stored }, refresh_account: { value: refreshed } },
      screen: "frame",
      tooltip: "Обновлённый",
      logout: false,
    },
    ...["сессия истекла — войдите через Telegram в настройках", "/v1/me: HTTP 401: unauthorized", "не выполнен вход — войдите через Telegram"].map(
      (error) => ({
        name: `refresh fails with "${error}"`,
        answers: { get_ai_settings: token("t"), get_account: { value: stored }, refresh_account: { error } },
        screen: "gate" as Screen,
        logout: true,
      }),
    ),
    {
      name: "a network failure keeps the stored account",
      answers: { get_ai_settings: token("t"), get_account: { value: stored }, refresh_account: { error: "/v1/me: сеть: connection refused" } },
      screen: "frame",
      tooltip: "Сохранённый",
      logout: false,
    },
    {
      name: "a network failure with no stored account",
      answers: {
        get_ai_settings: token("t"),
        get_account: { error: "account_json: bad" },
        refresh_account: { error: "/v1/me: сеть: timed out" },
      },
      screen: "frame",
      tooltip: "Кабинет",
      logout: false,
    },
    {
      name: "another HTTP status keeps the stored account",
      answers: { get_ai_settings: token("t"), get_account: { value: stored }, refresh_account: { error: "/v1/me: HTTP 502: bad gateway" } },
      screen: "frame",
      tooltip: "Сохранённый",
      logout: false,
    },
    { name: "get_ai_settings fails", answers: { get_ai_settings: { error: "database is locked" } }, screen: "gate", logout: false, noFurther: true },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      const { page, close } = await openPage(chromium, { standIn: { answers: c.answers } });
      try {
        assert.equal(await screenShown(page), c.screen);
        if (c.tooltip !== undefined) assert.equal(await accountTooltip(page), c.tooltip);
        await settle(page);
        const names = await callNames(page);
        assert.equal(names.includes("auth_logout"), c.logout, names.join(", "));
        if (c.noFurther) {
          assert.ok(!names.includes("get_account") && !names.includes("refresh_account"), names.join(", "));
        }
      } finally {
        await close();
      }
    });
  }

  test("outside the shell the frame shows at once, with no account and nothing polled", async () => {
    const { page, close } = await openPage(chromium, { standIn: false });
    try {
      assert.equal(await screenShown(page), "frame");
      assert.equal(await accountTooltip(page), "Кабинет");
      assert.equal(await page.locator(".app-loading").count(), 0);
    } finally {
      await close();
    }
  });

  test("a frame that goes away during the check: the late answers change nothing", async () => {
    const cases: [string, Answer][] = [
      ["an expired session", { error: "сессия истекла — войдите через Telegram в настройках", delayMs: 1000 }],
      ["a refreshed account", { value: { ...refreshed, accent: "violet" }, delayMs: 1000 }],
    ];
    for (const [name, refresh] of cases) {
      // The page without its own frame; one frame mounted from the harness and unmounted early.
      const { page, close } = await openPage(chromium, {
        app: false,
        clock: true,
        standIn: { answers: { ...signedInAnswers(), refresh_account: refresh } },
      });
      try {
        await page.evaluate(() => window.__TEST__.ui.mount("app", "AppRoot"));
        for (let i = 0; i < 50 && !(await callNames(page)).includes("refresh_account"); i++) await settle(page);
        assert.ok((await callNames(page)).includes("refresh_account"), name);
        const primary = () => page.evaluate(() => document.documentElement.style.getPropertyValue("--primary"));
        assert.equal(await primary(), "#e86f3a");
        await page.evaluate(() => window.__TEST__.ui.unmount("app"));
        await page.clock.runFor(1000);
        await settle(page);
        assert.ok(!(await callNames(page)).includes("auth_logout"), name);
        assert.equal(await primary(), "#e86f3a", name);
      } finally {
        await close();
      }
    }
  });

  test("while the check runs only the loading screen shows", async () => {
    const { page, close } = await openPage(chromium, {
      clock: true,
      standIn: { answers: { ...signedInAnswers(), refresh_account: { value: refreshed, delayMs: 1000 } } },
    });
    try {
      await page.locator(".app-loading").waitFor();
      assert.equal(await page.locator(".app-loading").textContent(), "Загрузка…");
      assert.equal(await page.locator(".app-frame, .login-gate").count(), 0);
      await page.clock.runFor(1000);
      await page.locator(".app-frame").waitFor();
    } finally {
      await close();
    }
  });
});

describe("the sign-in gate", () => {
  const gateAnswers = (more: Record<string, Answer> = {}): Record<string, Answer> => ({
    get_ai_settings: { value: { ...settings, server_url: "", server_token: "" } },
    ...more,
  });
  const button = (page: Page) => page.locator(".login-gate-button");
  const status = (page: Page) => page.locator(".login-gate-status").textContent();

  test("one press runs one sign-in: texts in order, the settings switched to the account, then the frame", async () => {
    const { page, close } = await openPage(chromium, {
      clock: true,
      standIn: {
        answers: gateAnswers({
          set_ai_settings: { value: null, delayMs: 100 },
          auth_start: { value: { nonce: "n-7", url: "https://t.me/bot?start=n-7" }, delayMs: 100 },
          auth_claim: { value: { status: "pending" }, delayMs: 100 },
        }),
      },
    });
    try {
      await button(page).waitFor();
      // Two presses before the page redraws: the running flag, not the disabled button, stops the second.
      await page.evaluate(() => {
        const b = document.querySelector<HTMLButtonElement>(".login-gate-button")!;
        b.click();
        b.click();
      });
      await settle(page);
      assert.equal(await status(page), "Открываю Telegram…");
      assert.equal(await button(page).textContent(), "Жду Telegram…");
      assert.equal(await button(page).isDisabled(), true);
      await page.clock.runFor(200);
      assert.equal(await status(page), "В Telegram нажмите Start у бота…");
      await page.clock.runFor(100);
      assert.equal(await status(page), "Жду подтверждения в Telegram…");
      await setAnswer(page, "auth_claim", { value: { status: "ready", account: { ...account, telegram_username: "user" } } });
      await page.clock.runFor(2000);
      await page.locator(".app-frame").waitFor();
      assert.deepEqual(await toastTexts(page), ["Готово, @user"], "the toast outlives the gate");

      const log = await page.evaluate(() => window.__STANDIN__!.calls.map((c) => ({ ...c })));
      const names = log.map((c) => c.name);
      assert.equal(names.filter((n) => n === "auth_start").length, 1);
      const set = log.find((c) => c.name === "set_ai_settings")!.args as { settings: Record<string, unknown> };
      assert.equal(set.settings.mode, "account");
      assert.ok(typeof set.settings.server_url === "string" && set.settings.server_url.startsWith("http"), String(set.settings.server_url));
      const start = log.find((c) => c.name === "auth_start")!.args;
      assert.deepEqual(start, { serverUrl: set.settings.server_url });
      for (const claim of log.filter((c) => c.name === "auth_claim")) {
        assert.deepEqual(claim.args, { serverUrl: set.settings.server_url, nonce: "n-7" });
      }
    } finally {
      await close();
    }
  });

  test("the stored server address is used trimmed, the default for a blank one", async () => {
    for (const [stored, expected] of [
      ["  https://acc.example/  ", "https://acc.example/"],
      ["   ", null],
    ] as const) {
      const { page, close } = await openPage(chromium, {
        standIn: { answers: gateAnswers({ get_ai_settings: { value: { ...settings, server_url: stored, server_token: "" } } }) },
      });
      try {
        await button(page).click();
        await page.locator(".login-gate-link, .login-gate-status").first().waitFor();
        await settle(page);
        const log = await page.evaluate(() => window.__STANDIN__!.calls.map((c) => ({ ...c })));
        const start = log.find((c) => c.name === "auth_start")!.args as { serverUrl: string };
        if (expected) assert.equal(start.serverUrl, expected);
        else assert.ok(start.serverUrl.trim() !== "" && start.serverUrl === start.serverUrl.trim(), start.serverUrl);
      } finally {
        await close();
      }
    }
  });

  test("an account without a user name is greeted as 'аккаунт'", async () => {
    const { page, close } = await openPage(chromium, {
      standIn: { answers: gateAnswers({ auth_claim: { value: { status: "ready", account: { ...account, telegram_username: "" } } } }) },
    });
    try {
      await button(page).click();
      await page.locator(".app-frame").waitFor();
      assert.deepEqual(await toastTexts(page), ["Готово, аккаунт"]);
    } finally {
      await close();
    }
  });

  test("a claim still pending when 300 s have passed ends the sign-in; no claim starts after the deadline", async () => {
    const { page, close } = await openPage(chromium, {
      clock: true,
      standIn: { answers: gateAnswers({ auth_claim: { value: { status: "pending" }, delayMs: 7000 } }) },
    });
    try {
      await button(page).click();
      // Each round: 7 s of claim, 2 s of waiting. The 34th claim starts at 297 s, answers at 304 s,
      // and the deadline is seen after its wait, at 306 s.
      await runClock(page, 300_500);
      assert.equal(await status(page), "Жду подтверждения в Telegram…", "the deadline is checked between claims");
      const claims = await countCalls(page, "auth_claim");
      assert.equal(claims, 34);
      await runClock(page, 6000);
      assert.equal(await status(page), "Время истекло — нажмите кнопку ещё раз");
      assert.equal(await countCalls(page, "auth_claim"), claims);
      assert.equal(await button(page).isDisabled(), false);
      assert.equal(await button(page).textContent(), "Зарегистрироваться через Telegram");
    } finally {
      await close();
    }
  });

  test("a failure shows its text in the status line and as a toast; the button starts again", async () => {
    const { page, close } = await openPage(chromium, {
      standIn: { answers: gateAnswers({ auth_start: { error: "auth_start: сеть: connection refused" } }) },
    });
    try {
      await button(page).click();
      await page.locator(".toast-item").waitFor();
      assert.equal(await status(page), "auth_start: сеть: connection refused");
      assert.deepEqual(await toastTexts(page), ["auth_start: сеть: connection refused"]);
      assert.equal(await button(page).isDisabled(), false);
      await button(page).click();
      await settle(page);
      assert.equal(await countCalls(page, "auth_start"), 2);
    } finally {
      await close();
    }
  });

  test("the link is drawn for an https address only", async () => {
    const cases: [string, boolean][] = [
      ["https://t.me/brindle_bot?start=n-1", true],
      ["javascript:alert(document.domain)", false],
      ["http://t.me/brindle_bot?start=n-1", false],
      ["tg://resolve?domain=brindle_bot", false],
      ["not a url", false],
    ];
    for (const [url, linked] of cases) {
      const { page, close } = await openPage(chromium, {
        clock: true,
        standIn: { answers: gateAnswers({ auth_start: { value: { nonce: "n", url } } }) },
      });
      try {
        await button(page).click();
        await page.locator(".login-gate-status").waitFor();
        await settle(page);
        const links = await page.locator(".login-gate a").evaluateAll((as) =>
          as.map((a) => ({ href: a.getAttribute("href"), target: a.getAttribute("target"), rel: a.getAttribute("rel"), text: a.textContent })),
        );
        if (linked) {
          assert.deepEqual(links, [{ href: url, target: "_blank", rel: "noreferrer noopener", text: "открыть ссылку" }]);
          assert.match((await page.locator(".login-gate-link").textContent()) ?? "", /^Если Telegram не открылся:/);
        } else {
          assert.deepEqual(links, [], url);
        }
      } finally {
        await close();
      }
    }
  });

  test("without the shell's object the button only tells to start the application", async () => {
    const { page, close } = await openPage(chromium, { standIn: { answers: gateAnswers() } });
    try {
      await button(page).waitFor();
      await page.evaluate(() => {
        delete (window as { __BRINDLE__?: unknown }).__BRINDLE__;
      });
      const before = await callNames(page);
      await button(page).click();
      await page.locator(".toast-item").waitFor();
      assert.deepEqual(await toastTexts(page), ["Запустите Parlevo как приложение (не браузер)"]);
      assert.equal(await page.locator(".login-gate-status").count(), 0);
      assert.equal(await button(page).isDisabled(), false);
      assert.deepEqual(await callNames(page), before);
    } finally {
      await close();
    }
  });

  test("the gate is always in the ember accent", async () => {
    const { page, close } = await openPage(chromium, {
      standIn: { answers: gateAnswers({ get_account: { value: { ...account, accent: "violet" } } }) },
    });
    try {
      await button(page).waitFor();
      await settle(page);
      assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue("--primary")), "#e86f3a");
    } finally {
      await close();
    }
  });
});
