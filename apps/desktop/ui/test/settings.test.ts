// The settings view in Chromium with the stand-in shell and page.clock: its loads and what failed
// loads leave disabled, the profile with its photo, the speech settings with the key check and the
// sign-in, the tracker, Telegram, folder and update sections, what a recording disables, and
// remote texts shown literally.
import assert from "node:assert/strict";
import { test } from "node:test";
import type { Page } from "playwright-core";
import type { AccountSnapshot } from "../src/bridge";
import { openPage, sharedChromium } from "./support/chromium";
import { settle, toastTexts } from "./support/settle";
import type { Answer } from "./support/standin";

const chromium = sharedChromium();

const ACCOUNT: AccountSnapshot = {
  id: "u1",
  telegram_username: "anna",
  telegram_user_id: 42,
  plan: "free",
  quota_limit: 600,
  quota_used: 60,
  period: "2026-12",
  display_name: "Анна",
  bio: null,
  accent: "ember",
  avatar_b64: null,
};
const SIGNED_IN_AI = {
  deepgram_key: "dg-stored",
  openai_key: "oa-stored",
  openai_base_url: "",
  openai_proxy: "",
  model_fast: "",
  model_strong: "",
  mode: "account",
  server_url: "",
  server_token: "tok",
};
const signedIn: Record<string, Answer> = { get_ai_settings: { value: SIGNED_IN_AI } };
const ownKeys: Record<string, Answer> = { get_ai_settings: { value: { ...SIGNED_IN_AI, mode: "own", server_token: "" } } };

interface Options {
  answers?: Record<string, Answer>;
  recording?: boolean;
  accountHint?: AccountSnapshot | null;
  outside?: boolean;
  initScript?: string;
  viewport?: { width: number; height: number };
}

async function openSettings(options: Options = {}) {
  const opened = await openPage(chromium, {
    app: false,
    clock: true,
    standIn: options.outside ? false : { answers: options.answers },
    initScript: options.initScript,
    viewport: options.viewport,
  });
  const { page } = opened;
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.evaluate(
    ({ recording, accountHint }) => {
      window.__TEST__.ui.mount("stack", "ToastStack");
      window.__TEST__.ui.mount("settings", "SettingsHost", { recording, accountHint });
    },
    { recording: options.recording ?? false, accountHint: options.accountHint === undefined ? ACCOUNT : options.accountHint },
  );
  await settle(page);
  return { ...opened, errors };
}

const calls = (page: Page, name?: string) =>
  page.evaluate((name) => window.__STANDIN__!.calls.filter((c) => !name || c.name === name), name);
const events = (page: Page) => page.evaluate(() => window.__TEST__.ui.events);
const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const disabled = (page: Page, name: string) => button(page, name).isDisabled();
const text = (page: Page) => page.evaluate(() => document.getElementById("settings")!.innerText);
async function press(page: Page, name: string) {
  await button(page, name).click();
  await settle(page);
}
const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });
const answer = (page: Page, name: string, a: Answer) =>
  page.evaluate(([name, a]) => (window.__STANDIN__!.answers[name as string] = a as Answer), [name, a] as const);

const LOADS = [
  "app_version",
  "get_account",
  "get_ai_settings",
  "get_norvane_bridge_settings",
  "get_recordings_dir",
  "get_tg_notify_settings",
];

test("the six loads go out together at mount; answers after unmount change nothing", async () => {
  const slow = Object.fromEntries(LOADS.map((n) => [n, { delayMs: 500 } as Answer]));
  const { page, close, errors } = await openSettings({ answers: slow });
  try {
    assert.deepEqual((await calls(page)).map((c) => c.name).sort(), LOADS);
    assert.equal(await disabled(page, "Сохранить"), true, "nothing loaded yet");
    await page.evaluate(() => window.__TEST__.ui.unmount("settings"));
    await page.clock.runFor(600);
    await settle(page);
    assert.deepEqual(errors, []);
    assert.deepEqual(await toastTexts(page), []);
    assert.equal((await calls(page)).length, 6);
  } finally {
    await close();
  }
});

test("failed loads: each leaves its own section's buttons disabled and writes nothing", async () => {
  const rows: { failing: string[]; expect: Record<string, boolean>; texts: string[]; absent?: string[] }[] = [
    {
      failing: [],
      expect: { Сохранить: false, "Сохранить Norvane": false, "Сохранить Telegram": false, "Сохранить папку": false },
      texts: ["Parlevo · версия 0.1.13", "Свободно 1.0 МБ — мало места · стандартная папка"],
      absent: ["Не удалось"],
    },
    {
      failing: ["get_ai_settings"],
      expect: { Сохранить: true, "Сохранить Norvane": false, "Сохранить Telegram": false },
      texts: ["Не удалось загрузить настройки — перезапустите приложение."],
    },
    { failing: ["get_norvane_bridge_settings"], expect: { "Сохранить Norvane": true, Сохранить: false }, texts: [] },
    { failing: ["get_tg_notify_settings"], expect: { "Сохранить Telegram": true, Сохранить: false }, texts: [] },
    {
      failing: ["get_recordings_dir"],
      expect: { "Сохранить папку": true, "По умолчанию": true, Сохранить: false },
      texts: ["Не удалось прочитать текущую папку — перезапустите приложение."],
    },
    { failing: ["app_version", "get_account"], expect: { Сохранить: false }, texts: ["Parlevo\n"], absent: ["версия"] },
  ];
  for (const row of rows) {
    const answers = Object.fromEntries(row.failing.map((n) => [n, { error: `${n}: отказ` } as Answer]));
    const { page, close } = await openSettings({ answers });
    try {
      for (const [name, want] of Object.entries(row.expect))
        assert.equal(await disabled(page, name), want, `${row.failing.join("+") || "none failing"}: ${name}`);
      const all = await text(page);
      for (const t of row.texts) assert.ok(all.includes(t), `${row.failing}: shows ${JSON.stringify(t)}`);
      for (const t of row.absent ?? []) assert.ok(!all.includes(t), `${row.failing}: no ${JSON.stringify(t)}`);
      if (row.failing.includes("get_ai_settings")) {
        // The copy keeps its initial "own" mode; in the account mode the sign-in is disabled.
        assert.equal(await field(page, "Ключ Deepgram").inputValue(), "");
        await press(page, "Аккаунт");
        assert.equal(await disabled(page, "Войти через Telegram"), true);
      }
      if (row.failing.includes("get_norvane_bridge_settings")) assert.equal(await field(page, "URL Norvane").inputValue(), "");
      if (row.failing.includes("get_tg_notify_settings")) assert.ok(!(await text(page)).includes("Удалить"));
      assert.deepEqual((await calls(page)).filter((c) => c.name.startsWith("set_")), [], "a failed load writes nothing");
    } finally {
      await close();
    }
  }
});

// A picture of the given size as a file chosen in the photo dialog.
async function choosePhoto(page: Page, width: number, height: number, type = "image/png", garbage = false) {
  await page.evaluate(
    async ({ width, height, type, garbage }) => {
      let blob: Blob;
      if (garbage) blob = new Blob([new Uint8Array([1, 2, 3, 4, 5])], { type });
      else {
        const canvas = document.createElement("canvas");
        canvas.width = width;
        canvas.height = height;
        const c = canvas.getContext("2d")!;
        c.fillStyle = "#3d8fd1";
        c.fillRect(0, 0, width, height);
        blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
        if (type !== "image/png") blob = new Blob([blob], { type });
      }
      const input = document.querySelector<HTMLInputElement>(".settings-file")!;
      const files = new DataTransfer();
      files.items.add(new File([blob], "photo", { type }));
      input.files = files.files;
      input.dispatchEvent(new Event("change", { bubbles: true }));
    },
    { width, height, type, garbage },
  );
  // Decoding and encoding run outside the paused clock.
  for (let i = 0; i < 20; i++) {
    await settle(page);
    await page.waitForTimeout(20);
  }
}

const avatarDecoded = (page: Page, b64: string) =>
  page.evaluate(async (b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
    return { width: image.width, height: image.height, jpeg: bytes[0] === 0xff && bytes[1] === 0xd8 };
  }, b64);

test("the photo: scaled to at most 256 px and sent as JPEG; other files refused, the avatar kept", async () => {
  const { page, close } = await openSettings({ answers: signedIn });
  try {
    const sizes: [number, number, number, number][] = [
      [1000, 500, 256, 128],
      [100, 50, 100, 50],
      [10000, 10, 256, 1],
      [300, 1200, 64, 256],
    ];
    for (const [w, h, ew, eh] of sizes) {
      await choosePhoto(page, w, h);
      await press(page, "Сохранить профиль");
      const sent = (await calls(page, "update_profile")).at(-1)!.args as { profile: { avatar_b64: string; clear_avatar: boolean } };
      assert.equal(sent.profile.clear_avatar, false);
      assert.deepEqual(await avatarDecoded(page, sent.profile.avatar_b64), { width: ew, height: eh, jpeg: true }, `${w} × ${h}`);
    }
    // The same file chosen twice is taken twice (the dialog's value is reset).
    await choosePhoto(page, 100, 50);
    const first = await page.$eval(".settings-avatar-image", (e) => (e as HTMLImageElement).src);
    await choosePhoto(page, 30, 60);
    await choosePhoto(page, 100, 50);
    assert.equal(await page.$eval(".settings-file", (e) => (e as HTMLInputElement).value), "");
    const kept = await page.$eval(".settings-avatar-image", (e) => (e as HTMLImageElement).src);
    assert.equal(kept, first);

    await choosePhoto(page, 10, 10, "application/pdf");
    assert.equal((await toastTexts(page)).at(-1), "Нужен файл изображения");
    await choosePhoto(page, 10, 10, "image/png", true);
    const last = (await toastTexts(page)).at(-1)!;
    assert.match(last, /InvalidStateError|decode/i, last);
    assert.equal(await page.$eval(".settings-avatar-image", (e) => (e as HTMLImageElement).src), kept, "the avatar stays");
  } finally {
    await close();
  }
});

test("the profile: limits, removal of the photo, the save and the frame's account", async () => {
  const withAvatar = { ...ACCOUNT, avatar_b64: "data:image/png;base64,iVBORw0KGgo=" };
  const { page, close } = await openSettings({ answers: { ...signedIn, get_account: { value: withAvatar } }, accountHint: withAvatar });
  try {
    assert.equal(await disabled(page, "Сохранить профиль"), true, "nothing edited");
    const name = field(page, "Имя в Parlevo");
    await name.fill("");
    await name.focus();
    await page.keyboard.insertText("я".repeat(70));
    assert.equal((await name.inputValue()).length, 64);
    // The textarea's label takes its text as it fills, so it is found by its placeholder.
    const bio = page.getByPlaceholder("Коротко: роль, команда, вайб…");
    await bio.focus();
    await page.keyboard.insertText("б".repeat(300));
    assert.equal((await bio.inputValue()).length, 280);
    assert.equal(await page.$eval(".settings-avatar-image", (e) => (e as HTMLImageElement).src), withAvatar.avatar_b64);
    await button(page, "Убрать").click();
    await settle(page);
    assert.equal(await page.$(".settings-avatar-image"), null);
    assert.equal(await page.$eval(".settings-avatar-letter", (e) => e.textContent), "Я");
    await button(page, "Небо").click();
    assert.equal(await button(page, "Небо").getAttribute("aria-pressed"), "true");
    await press(page, "Сохранить профиль");
    assert.deepEqual((await calls(page, "update_profile")).map((c) => c.args), [
      { profile: { display_name: "я".repeat(64), bio: "б".repeat(280), accent: "sky", avatar_b64: null, clear_avatar: true } },
    ]);
    assert.deepEqual(await toastTexts(page), ["Профиль сохранён"]);
    const updated = (await events(page)).filter((e) => e.kind === "accountUpdated");
    assert.equal(updated.length, 1);
    assert.equal((updated[0].account as AccountSnapshot).display_name, "Аня", "the answer is the account");
    assert.equal(await name.inputValue(), "Аня");
    assert.equal(await disabled(page, "Сохранить профиль"), true);

    // A new account from the frame: taken unless the profile is being edited.
    const fromFrame = (display_name: string) =>
      page.evaluate((accountHint) => window.__TEST__.ui.update("settings", "SettingsHost", { accountHint }), { ...ACCOUNT, display_name });
    await fromFrame("Из рамки");
    await settle(page);
    assert.equal(await name.inputValue(), "Из рамки");
    await name.fill("Моё");
    await fromFrame("Снова рамка");
    await settle(page);
    assert.equal(await name.inputValue(), "Моё");
    assert.ok((await text(page)).includes("Снова рамка · free"), "the account shown is the frame's");
  } finally {
    await close();
  }
});

test('"Проверить" checks the keys as stored, and shows both lines', async () => {
  const { page, close } = await openSettings({
    answers: { ...ownKeys, verify_ai_keys: { value: { deepgram_ok: true, openai_ok: false, deepgram_msg: "ок", openai_msg: "401 неверный ключ" }, delayMs: 100 } },
  });
  try {
    await field(page, "Ключ Deepgram").fill("dg-new-unsaved");
    await press(page, "Проверить");
    assert.equal(await disabled(page, "Проверяю…"), true);
    await page.clock.runFor(100);
    await settle(page);
    assert.deepEqual((await calls(page)).filter((c) => c.name.endsWith("_ai_settings") || c.name === "verify_ai_keys").map((c) => c.name), [
      "get_ai_settings",
      "verify_ai_keys",
    ]);
    const rows = await page.$$eval(".settings-key-check", (els) =>
      els.map((e) => [e.textContent, (e.querySelector(".settings-dot") as HTMLElement).style.background]),
    );
    assert.deepEqual(rows, [
      ["Deepgramок", "var(--sage)"],
      ["OpenAI401 неверный ключ", "var(--destructive)"],
    ]);
    await press(page, "Сохранить");
    assert.deepEqual((await calls(page, "set_ai_settings")).map((c) => (c.args as { settings: { deepgram_key: string } }).settings.deepgram_key), ["dg-new-unsaved"]);
    assert.deepEqual(await toastTexts(page), ["Настройки сохранены"]);
    await press(page, "Аккаунт");
    assert.equal(await page.$(".settings-key-check"), null, "the lines show only in the own-keys mode");
  } finally {
    await close();
  }
});

test("signing in from the view: saves the unsaved edits with it, claims every 2 s, signs in", async () => {
  const started = { nonce: "n-1", url: "https://t.me/brindle_bot?start=n-1" };
  const { page, close } = await openSettings({ answers: { ...ownKeys, auth_start: { value: started, delayMs: 100 } }, accountHint: null });
  try {
    await field(page, "Ключ OpenAI").fill("oa-unsaved");
    await press(page, "Аккаунт");
    await press(page, "Войти через Telegram");
    assert.equal(await disabled(page, "Жду Telegram…"), true);
    await settle(page);
    assert.ok((await text(page)).includes("Откройте Telegram…"));
    await page.clock.runFor(100);
    await settle(page);
    assert.ok((await text(page)).includes("Откройте Telegram и нажмите Start…"));
    const set = (await calls(page, "set_ai_settings")).map((c) => c.args as { settings: Record<string, string> });
    assert.equal(set.length, 1);
    assert.equal(set[0].settings.openai_key, "oa-unsaved");
    assert.equal(set[0].settings.mode, "account");
    const url = set[0].settings.server_url;
    assert.match(url, /^https?:\/\//, "the default server address");
    assert.deepEqual((await calls(page, "auth_start")).map((c) => c.args), [{ serverUrl: url }]);
    assert.equal((await calls(page, "auth_claim")).length, 1);
    // A second press while running starts nothing.
    await button(page, "Жду Telegram…").click({ force: true }).catch(() => {});
    await page.clock.runFor(1999);
    await settle(page);
    assert.equal((await calls(page, "auth_claim")).length, 1);
    await page.clock.runFor(1);
    await settle(page);
    assert.deepEqual((await calls(page, "auth_claim")).map((c) => c.args), [{ serverUrl: url, nonce: "n-1" }, { serverUrl: url, nonce: "n-1" }]);
    await answer(page, "auth_claim", { value: { status: "ready", account: { ...ACCOUNT, quota_used: 700 } } });
    await answer(page, "get_ai_settings", { value: { ...SIGNED_IN_AI, server_url: url } });
    await page.clock.runFor(2000);
    await settle(page);
    assert.deepEqual(await toastTexts(page), ["Готово, @anna"]);
    const all = await text(page);
    assert.ok(all.includes("Анна · free · осталось 0 из 600"), "quota_used above quota_limit leaves 0");
    assert.ok(all.includes("Кабинет"), "signed in: the profile card shows");
    assert.equal(await field(page, "Адрес сервера").isDisabled(), true);
  } finally {
    await close();
  }
});

test("the sign-in: 300 s of pending claims, a failure, an unmount, and a user without a name", async () => {
  const cases: { name: string; run: (page: Page) => Promise<void> }[] = [
    {
      name: "pending for 300 s",
      run: async (page) => {
        for (let t = 0; t < 300_000; t += 20_000) {
          await page.clock.runFor(20_000);
          await settle(page);
        }
        await page.clock.runFor(2000);
        await settle(page);
        assert.ok((await text(page)).includes("Время входа истекло — попробуйте снова"));
        assert.equal(await disabled(page, "Войти через Telegram"), false);
        const n = (await calls(page, "auth_claim")).length;
        assert.ok(n >= 150 && n <= 151, `claims every 2 s: ${n}`);
      },
    },
    {
      name: "a failing claim",
      run: async (page) => {
        await answer(page, "auth_claim", { error: "auth_claim: сеть: <b>нет</b>" });
        await page.clock.runFor(2000);
        await settle(page);
        assert.deepEqual(await toastTexts(page), ["auth_claim: сеть: <b>нет</b>"]);
        assert.ok((await text(page)).includes("auth_claim: сеть: <b>нет</b>"));
        assert.equal(await disabled(page, "Войти через Telegram"), false);
      },
    },
    {
      name: "an unmount",
      run: async (page) => {
        await page.evaluate(() => window.__TEST__.ui.unmount("settings"));
        const n = (await calls(page, "auth_claim")).length;
        await page.clock.runFor(10_000);
        await settle(page);
        assert.equal((await calls(page, "auth_claim")).length, n);
      },
    },
    {
      name: "no Telegram user name",
      run: async (page) => {
        await answer(page, "auth_claim", { value: { status: "ready", account: { ...ACCOUNT, telegram_username: null } } });
        await page.clock.runFor(2000);
        assert.deepEqual(await toastTexts(page), ["Готово, аккаунт"]);
      },
    },
  ];
  for (const c of cases) {
    const { page, close, errors } = await openSettings({ answers: { get_ai_settings: { value: { ...SIGNED_IN_AI, server_token: "" } } } });
    try {
      await press(page, "Войти через Telegram");
      await c.run(page);
      assert.deepEqual(errors, [], c.name);
    } finally {
      await close();
    }
  }
});

test("a server address of blanks gives an empty address, which the start refuses", async () => {
  const { page, close } = await openSettings({
    answers: { get_ai_settings: { value: { ...SIGNED_IN_AI, server_token: "", server_url: "   " } }, auth_start: { error: "auth_start: пустой адрес сервера" } },
  });
  try {
    await press(page, "Войти через Telegram");
    await settle(page);
    assert.deepEqual((await calls(page, "auth_start")).map((c) => c.args), [{ serverUrl: "" }]);
    assert.deepEqual(await toastTexts(page), ["auth_start: пустой адрес сервера"]);
  } finally {
    await close();
  }
});

test('"Выйти" and "Обновить квоту"', async () => {
  const { page, close } = await openSettings({ answers: { ...signedIn, refresh_account: { value: { ...ACCOUNT, quota_used: 61 }, delayMs: 50 } } });
  try {
    await press(page, "Обновить квоту");
    assert.equal(await disabled(page, "Обновляю…"), true);
    await page.clock.runFor(50);
    await settle(page);
    assert.ok((await text(page)).includes("Анна · free · осталось 539 из 600"));
    assert.deepEqual(await toastTexts(page), ["Квота обновлена"]);
    await press(page, "Выйти");
    await settle(page);
    assert.deepEqual(await toastTexts(page), ["Квота обновлена", "Вы вышли из аккаунта"]);
    assert.deepEqual((await events(page)).map((e) => e.kind), ["accountUpdated", "loggedOut"]);
    assert.ok(!(await text(page)).includes("Кабинет"), "signed out: no profile card");
  } finally {
    await close();
  }
});

test("Telegram contacts: added, named by their chat id when blank, removed, and replaced by what was stored", async () => {
  const stored = { bot_token: "", contacts: [{ id: "c1", name: "Анна", chat_id: "42" }, { id: "s2", name: "Сервер", chat_id: "@team" }], auto_send_self: false };
  for (const withUuid of [true, false]) {
    const { page, close } = await openSettings({ initScript: withUuid ? "" : "Object.defineProperty(Crypto.prototype, 'randomUUID', { value: undefined });" });
    try {
      assert.equal(await disabled(page, "Добавить"), true, "no chat id");
      await field(page, "chat_id").fill("   ");
      assert.equal(await disabled(page, "Добавить"), true, "a chat id of blanks");
      await field(page, "Имя").fill("  ");
      await field(page, "chat_id").fill("  123456 ");
      await press(page, "Добавить");
      assert.equal(await field(page, "chat_id").inputValue(), "");
      const firstAdded = await page.evaluate(() => Date.now());
      await page.clock.runFor(5);
      await field(page, "Имя").fill(" Борис ");
      await field(page, "chat_id").fill("себе");
      await press(page, "Добавить");
      await page.getByRole("listitem").filter({ hasText: "Анна" }).getByRole("button", { name: "Удалить" }).click();
      await answer(page, "get_tg_notify_settings", { value: stored });
      await press(page, "Сохранить Telegram");
      await settle(page);
      const sent = (await calls(page, "set_tg_notify_settings"))[0].args as { settings: { contacts: { id: string; name: string; chat_id: string }[] } };
      assert.deepEqual(sent.settings.contacts.map((c) => [c.name, c.chat_id]), [["123456", "123456"], ["Борис", "себе"]]);
      const ids = sent.settings.contacts.map((c) => c.id);
      if (withUuid) ids.forEach((id) => assert.match(id, /^[0-9a-f-]{36}$/));
      else assert.deepEqual(ids, [`c-${firstAdded}`, `c-${firstAdded + 5}`]);
      assert.deepEqual(await toastTexts(page), ["Telegram: сохранено"]);
      const rows = await page.$$eval(".settings-contact", (els) => els.map((e) => e.querySelector("b")!.textContent + "|" + e.querySelector(".font-mono")!.textContent));
      assert.deepEqual(rows, ["Анна|42", "Сервер|@team"], "what the native side stored");
      assert.equal(await page.getByRole("checkbox").isChecked(), false);
    } finally {
      await close();
    }
  }
});

test("free space: the 5 GiB line, unknown space, and the folder's kind", async () => {
  const rows: [number | null, boolean, string, string][] = [
    [5_368_709_120, true, "Свободно 5.0 ГБ · стандартная папка", "var(--sage)"],
    [5_368_709_119, false, "Свободно 5.0 ГБ — мало места · своя папка", "var(--destructive)"],
    [0, false, "Свободно — — мало места · своя папка", "var(--destructive)"],
    [null, true, "Свободно неизвестно — том недоступен · стандартная папка", "var(--muted-foreground)"],
  ];
  for (const [free, isDefault, line, dot] of rows) {
    const info = { path: "/data/recordings", default_path: "/data/recordings", is_default: isDefault, free_bytes: free };
    const { page, close } = await openSettings({ answers: { get_recordings_dir: { value: info } } });
    try {
      const shown = await page.$eval(".settings-free", (e) => [e.textContent, (e.querySelector(".settings-dot") as HTMLElement).style.background]);
      assert.deepEqual(shown, [line, dot], String(free));
      assert.equal(await disabled(page, "По умолчанию"), isDefault);
    } finally {
      await close();
    }
  }
});

test("the folder: its buttons' toasts, a refusal during a recording, and an empty text", async () => {
  const custom = { path: "/mnt/disk/Brindle/recordings", default_path: "/data/recordings", is_default: false, free_bytes: 10 * 1024 ** 3 };
  const { page, close } = await openSettings({ recording: true, answers: { get_recordings_dir: { value: custom } } });
  try {
    const folder = field(page, "Папка для записей");
    assert.equal(await folder.inputValue(), custom.path);
    assert.equal(await folder.getAttribute("placeholder"), "/data/recordings");
    await answer(page, "set_recordings_dir", { error: "нельзя менять папку во время записи" });
    await folder.fill("/tmp/другая");
    assert.equal(await disabled(page, "Сохранить папку"), false, "a recording disables neither button");
    await press(page, "Сохранить папку");
    await settle(page);
    assert.deepEqual(await toastTexts(page), ["нельзя менять папку во время записи"]);
    assert.equal(await folder.inputValue(), "/tmp/другая", "the edit stays for a retry");
    assert.ok((await text(page)).includes("своя папка"));
    await folder.fill("  ");
    assert.equal(await disabled(page, "Сохранить папку"), true);

    await answer(page, "set_recordings_dir", { value: { ...custom, path: "/mnt/new" } });
    await folder.fill("/mnt/new");
    await press(page, "Сохранить папку");
    await answer(page, "set_recordings_dir", { value: { ...custom, path: "/data/recordings", is_default: true } });
    await press(page, "По умолчанию");
    await settle(page);
    assert.deepEqual((await calls(page, "set_recordings_dir")).map((c) => c.args), [{ dir: "/tmp/другая" }, { dir: "/mnt/new" }, { dir: "" }]);
    assert.deepEqual((await toastTexts(page)).slice(1), ["Папка для записей обновлена", "Папка сброшена на стандартную"]);
    assert.equal(await folder.inputValue(), "/data/recordings");
    assert.equal(await disabled(page, "По умолчанию"), true);
  } finally {
    await close();
  }
});

test("updates: found, none, the install's failure and its progress, and a running recording", async () => {
  const { page, close } = await openSettings({ answers: { check_for_update: { value: null } } });
  try {
    await press(page, "Проверить обновления");
    await settle(page);
    assert.ok((await text(page)).includes("У вас установлена последняя версия."));
    await answer(page, "check_for_update", { value: { version: "0.1.14", current_version: "0.1.13", notes: "Первая строка\n<script>window.__pwned=1</script>", date: null } });
    await press(page, "Проверить обновления");
    await settle(page);
    const all = await text(page);
    assert.ok(!all.includes("последняя версия"));
    assert.ok(all.includes("Доступна версия 0.1.14"));
    assert.ok(all.includes("Первая строка\n<script>window.__pwned=1</script>"), "notes as text, line breaks kept");
    await answer(page, "install_update", { error: "install_update: подпись не сходится" });
    await press(page, "Установить 0.1.14");
    await settle(page);
    assert.deepEqual(await toastTexts(page), ["install_update: подпись не сходится"]);
    assert.equal(await disabled(page, "Установить 0.1.14"), false);
    await answer(page, "install_update", { delayMs: 60_000 });
    await press(page, "Установить 0.1.14");
    assert.equal(await disabled(page, "Устанавливаю…"), true);
    await page.evaluate(() => window.__TEST__.ui.update("settings", "SettingsHost", { recording: true, accountHint: null }));
    await settle(page);
    assert.ok((await text(page)).includes("Идёт запись — установка прервала бы её. Остановите запись, чтобы обновиться."));
    assert.equal(await page.evaluate(() => "__pwned" in window), false);
  } finally {
    await close();
  }
  const rec = await openSettings({ recording: true });
  try {
    await press(rec.page, "Проверить обновления");
    await settle(rec.page);
    assert.equal(await disabled(rec.page, "Установить 0.1.14"), true);
    assert.ok((await text(rec.page)).includes("Идёт запись — установка прервала бы её."));
  } finally {
    await rec.close();
  }
});

test("outside the shell: nothing is called, the texts say why, every save is disabled", async () => {
  const { page, close } = await openSettings({ outside: true });
  try {
    const all = await text(page);
    assert.ok(all.includes("Браузерный режим — настройки недоступны (нужен запуск в приложении)."));
    assert.ok(all.includes("Обновления доступны только в установленном приложении."));
    assert.ok(!all.includes("Не удалось"));
    for (const name of ["Сохранить", "Аккаунт", "Свои ключи", "Проверить", "Сохранить Norvane", "Сохранить Telegram", "Сохранить папку", "По умолчанию", "Проверить обновления"])
      assert.equal(await disabled(page, name), true, name);
    assert.equal(await field(page, "URL Norvane").isDisabled(), true);
    assert.equal(await field(page, "Папка для записей").getAttribute("placeholder"), "/mnt/disk/Brindle/recordings");
  } finally {
    await close();
  }
});

test("what a running recording disables, section by section", async () => {
  const answers = { ...signedIn, get_tg_notify_settings: { value: { bot_token: "", contacts: [{ id: "c1", name: "Анна", chat_id: "42" }], auto_send_self: true } } };
  const controls = async (page: Page) => {
    const q = async (loc: ReturnType<Page["locator"]>) => loc.isDisabled();
    return {
      profile: {
        avatar: await q(page.locator(".settings-avatar")),
        photo: await q(page.locator(".settings-profile-names").getByRole("button", { name: "Сменить фото" })),
        name: await q(field(page, "Имя в Parlevo")),
        bio: await q(page.locator("textarea")),
        swatch: await q(button(page, "Роза")),
      },
      ai: {
        mode: await disabled(page, "Свои ключи"),
        server: await q(field(page, "Адрес сервера")),
        save: await disabled(page, "Сохранить"),
        logout: await disabled(page, "Выйти"),
        quota: await disabled(page, "Обновить квоту"),
      },
      tracker: [await q(field(page, "URL Norvane")), await q(field(page, "Токен (PARLEVO_NORVANE_TOKEN)")), await disabled(page, "Сохранить Norvane")],
      telegram: [
        await q(page.getByRole("checkbox")),
        await q(field(page, "Токен бота (необязательно)")),
        await disabled(page, "Удалить"),
        await q(field(page, "Имя")),
        await q(field(page, "chat_id")),
        await disabled(page, "Сохранить Telegram"),
      ],
      folder: [await q(field(page, "Папка для записей")), await disabled(page, "Сохранить папку")],
      updates: await disabled(page, "Проверить обновления"),
    };
  };
  const results: Record<string, unknown>[] = [];
  for (const recording of [false, true]) {
    const { page, close } = await openSettings({ answers, recording });
    try {
      // The profile save needs an edit to be enabled at all.
      await button(page, "Роза").click({ force: true }).catch(() => {});
      await settle(page);
      results.push({ ...(await controls(page)), profileSave: await disabled(page, "Сохранить профиль") });
      // The key check lives in the own-keys mode.
      await press(page, "Свои ключи");
      results.push({ check: await disabled(page, "Проверить"), keys: await field(page, "Ключ Deepgram").isDisabled() });
    } finally {
      await close();
    }
  }
  const on = (v: boolean) => ({
    profile: { avatar: v, photo: v, name: v, bio: v, swatch: v },
    ai: { mode: false, server: true, save: false, logout: false, quota: false },
    tracker: [v, v, v],
    telegram: [v, v, v, v, v, v],
    folder: [false, false],
    updates: false,
    profileSave: v,
  });
  assert.deepEqual(results[0], on(false));
  assert.deepEqual(results[1], { check: false, keys: false });
  assert.deepEqual(results[2], on(true));
  assert.deepEqual(results[3], { check: false, keys: false });
});

test("the column: its sections in order, the first six staggered", async () => {
  const { page, close } = await openSettings({ answers: signedIn });
  try {
    const sections = await page.$$eval(".settings-column > *", (els) =>
      els.map((e) => [e.querySelector("h2")!.textContent, getComputedStyle(e).animationName, getComputedStyle(e).animationDelay]),
    );
    assert.deepEqual(sections, [
      ["Кабинет", "stagger-enter", "0s"],
      ["Ключи ИИ", "stagger-enter", "0.03s"],
      ["Norvane (проекты)", "stagger-enter", "0.055s"],
      ["Telegram (рассылка созвонов)", "stagger-enter", "0.08s"],
      ["Хранилище", "stagger-enter", "0.105s"],
      ["Обновления", "stagger-enter", "0.125s"],
    ]);
    const lead = await page.$eval("#settings-ai + p", (e) => e.textContent!);
    assert.ok(lead.includes("OpenAI\u2011совместимый API"), "a non-breaking hyphen");
  } finally {
    await close();
  }
});

test("remote texts with markup show literally: display name, contact name, release notes", async () => {
  const hostile = '<img src=x onerror="window.__pwned=1">';
  const account = { ...ACCOUNT, display_name: hostile + "Анна" };
  const { page, close } = await openSettings({
    accountHint: account,
    answers: {
      ...signedIn,
      get_account: { value: account },
      get_tg_notify_settings: { value: { bot_token: "", contacts: [{ id: "c1", name: hostile, chat_id: "<b>42</b>" }], auto_send_self: true } },
      check_for_update: { value: { version: "<i>9</i>", current_version: "0.1.13", notes: hostile, date: null } },
    },
  });
  try {
    await press(page, "Проверить обновления");
    await settle(page);
    const all = await text(page);
    assert.ok(all.includes(hostile + "Анна · free"), "quota line");
    assert.ok(all.includes("Доступна версия <i>9</i>"));
    assert.equal(await page.$eval(".settings-profile-name", (e) => e.textContent), hostile + "Анна");
    assert.equal(await page.$eval(".settings-contact-name", (e) => e.textContent), hostile);
    assert.equal(await page.$eval(".settings-update-notes", (e) => e.textContent), hostile);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#settings img, #settings i, #settings b b").length), 0);
    assert.equal(await page.evaluate(() => "__pwned" in window), false);
  } finally {
    await close();
  }
});
