// The Telegram and tracker panels of the recording detail in Chromium with the stand-in.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { sharedChromium } from "./support/chromium";
import { analysis, commitment, openLibrary, recording, selectRow, until, type Library } from "./support/library";

const chromium = sharedChromium();
const rows = [recording(2, { window_title: "готова" }), recording(1, { window_title: "вторая" })];
const contacts = [
  { id: "a", name: "Анна", chat_id: "111" },
  { id: "b", name: "Без чата", chat_id: "" },
  { id: "c", name: "Борис", chat_id: "@boris" },
];
const projects = [
  { id: "p1", name: "Сайт", client: "", status: "active" },
  { id: "p2", name: "Приложение", client: "Клиент", status: "paused" },
];

const withCommitment = analysis({ commitments: [commitment(1, "Прислать смету")] });

async function openTelegram(lib: Library) {
  await lib.page.getByRole("button", { name: "В TG" }).click();
  const panel = lib.page.getByRole("region", { name: "Отправить в Telegram" });
  await until(() => panel.innerText(), (t) => !t.includes("Загружаю…"), "contacts loaded");
  return panel;
}

async function openTracker(lib: Library) {
  await lib.page.getByRole("button", { name: "В Norvane" }).click();
  const panel = lib.page.getByRole("region", { name: "Отправить в Norvane" });
  await until(() => panel.innerText().catch(() => ""), (t) => t !== "" && !t.includes("Загружаю проекты…"), "projects loaded");
  return panel;
}

const checked = (panel: ReturnType<Library["page"]["getByRole"]>) =>
  panel.locator("input[type=checkbox]").evaluateAll((els) => els.map((e) => (e as HTMLInputElement).checked));

describe("Telegram panel", () => {
  it("ticks the user and every contact with a chat id, and sends them in that order", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      analysis: withCommitment,
      answers: {
        get_tg_notify_settings: { value: { bot_token: "", contacts, auto_send_self: true } },
        send_recording_to_tg: { value: { sent: 2, failed: [] }, delayMs: 200 },
      },
    });
    try {
      await until(() => lib.page.getByRole("button", { name: "В TG" }).isEnabled(), (v) => v, "В TG enabled");
      const panel = await openTelegram(lib);
      assert.deepEqual(await checked(panel), [true, true, false, true]);
      assert.match(await panel.innerText(), /Себе\s*свой Telegram/);
      await panel.getByRole("button", { name: "Отправить" }).click();
      assert.equal(await panel.getByRole("button", { name: "Отправляю…" }).isDisabled(), true);
      await lib.run(200);
      await until(() => lib.toasts(), (t) => t.includes("В Telegram: 2 сообщ."), "sent toast");
      assert.deepEqual(await lib.calls("send_recording_to_tg"), [{ id: 2, chatIds: ["me", "111", "@boris"] }]);
      assert.equal(await panel.count(), 0);
    } finally {
      await lib.close();
    }
  });

  it("refuses no recipient, sends the typed one trimmed, and counts failures", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      analysis: withCommitment,
      answers: {
        get_tg_notify_settings: { value: { bot_token: "", contacts: [contacts[0]], auto_send_self: true } },
        send_recording_to_tg: { value: { sent: 1, failed: ["@nobody: chat not found"] } },
      },
    });
    try {
      await until(() => lib.page.getByRole("button", { name: "В TG" }).isEnabled(), (v) => v, "В TG enabled");
      let panel = await openTelegram(lib);
      for (const box of await panel.locator("input[type=checkbox]").all()) await box.uncheck();
      await panel.getByRole("button", { name: "Отправить" }).click();
      await until(() => lib.toasts(), (t) => t.includes("Выбери хотя бы одного получателя"), "no recipient");
      assert.deepEqual(await lib.calls("send_recording_to_tg"), []);

      await panel.getByPlaceholder("@username или chat_id").fill("  @nobody  ");
      await panel.getByRole("button", { name: "Отправить" }).click();
      await until(() => lib.toasts(), (t) => t.includes("В Telegram: 1 сообщ. · ошибки: 1"), "partial toast");
      assert.deepEqual(await lib.calls("send_recording_to_tg"), [{ id: 2, chatIds: ["@nobody"] }]);

      // A successful send clears the typed recipient; a failed one keeps the panel and its choices.
      panel = await openTelegram(lib);
      assert.equal(await panel.getByPlaceholder("@username или chat_id").inputValue(), "");
      await lib.answer("send_recording_to_tg", { error: "войдите через Telegram (аккаунт) или укажите токен бота в Настройках" });
      await panel.getByPlaceholder("@username или chat_id").fill("42");
      await panel.getByRole("button", { name: "Отправить" }).click();
      await until(() => lib.toasts(), (t) => t.includes("войдите через Telegram (аккаунт) или укажите токен бота в Настройках"), "failure toast");
      assert.equal(await panel.getByPlaceholder("@username или chat_id").inputValue(), "42");
      assert.deepEqual(await checked(panel), [true, true]);
    } finally {
      await lib.close();
    }
  });

  it("opens with the user alone when the settings cannot be read", async () => {
    const lib = await openLibrary(chromium, { rows, analysis: withCommitment, answers: { get_tg_notify_settings: { error: "database is locked" } } });
    try {
      await until(() => lib.page.getByRole("button", { name: "В TG" }).isEnabled(), (v) => v, "В TG enabled");
      const panel = await openTelegram(lib);
      assert.deepEqual(await checked(panel), [true]);
      assert.deepEqual(await lib.toasts(), []);
    } finally {
      await lib.close();
    }
  });
});

describe("tracker panel", () => {
  it("lists projects, keeps a chosen one the new list holds, and pushes to the one shown", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      analysis: withCommitment,
      answers: {
        get_norvane_bridge_settings: { value: { url: "https://tracker.example", token: "t" } },
        list_norvane_projects: { value: projects },
        push_recording_to_norvane: { value: { ok: true, project_id: "p2", project_name: "Приложение", tasks_created: 3, task_ids: ["1", "2", "3"] } },
      },
    });
    try {
      await until(() => lib.page.getByRole("button", { name: "В Norvane" }).isEnabled(), (v) => v, "В Norvane enabled");
      let panel = await openTracker(lib);
      const select = panel.getByRole("combobox", { name: "Проект" });
      assert.deepEqual(await select.locator("option").allInnerTexts(), ["Сайт (active)", "Приложение · Клиент (paused)"]);
      assert.equal(await select.inputValue(), "p1");
      await select.selectOption("p2");
      await panel.getByRole("button", { name: "Отмена" }).click();
      panel = await openTracker(lib);
      assert.equal(await panel.getByRole("combobox", { name: "Проект" }).inputValue(), "p2");
      await panel.getByRole("button", { name: "Отправить задачи" }).click();
      await until(() => lib.toasts(), (t) => t.includes("В Norvane: 3 задач → Приложение"), "pushed");
      assert.deepEqual(await lib.calls("push_recording_to_norvane"), [{ id: 2, projectId: "p2", commitmentIds: null }]);
      assert.equal(await panel.count(), 0);

      // A chosen project the new list lacks is not kept: the first one shows and is pushed to.
      await lib.answer("list_norvane_projects", { value: [{ id: "p3", name: "Новый", client: "", status: "active" }, projects[0]] });
      panel = await openTracker(lib);
      assert.equal(await panel.getByRole("combobox", { name: "Проект" }).inputValue(), "p3");
      await panel.getByRole("button", { name: "Отправить задачи" }).click();
      await until(() => lib.calls("push_recording_to_norvane"), (c) => c.length === 2, "second push");
      assert.deepEqual((await lib.calls("push_recording_to_norvane"))[1], { id: 2, projectId: "p3", commitmentIds: null });
    } finally {
      await lib.close();
    }
  });

  it("without projects shows \"Нет проектов\" and cannot push; unconfigured and failing lists close it", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      analysis: withCommitment,
      answers: {
        get_norvane_bridge_settings: { value: { url: "https://tracker.example", token: "t" } },
        list_norvane_projects: { value: [] },
      },
    });
    try {
      await until(() => lib.page.getByRole("button", { name: "В Norvane" }).isEnabled(), (v) => v, "В Norvane enabled");
      const panel = await openTracker(lib);
      assert.deepEqual(await panel.locator("option").allInnerTexts(), ["Нет проектов"]);
      assert.equal(await panel.getByRole("button", { name: "Отправить задачи" }).isDisabled(), true);

      await lib.answer("get_norvane_bridge_settings", { value: { url: "https://tracker.example", token: "   " } });
      await lib.page.getByRole("button", { name: "В Norvane" }).click();
      await until(() => lib.toasts(), (t) => t.includes("Сначала укажи Norvane URL и токен в Настройках"), "not configured");
      assert.equal(await panel.count(), 0);
      assert.equal((await lib.calls("list_norvane_projects")).length, 1);

      await lib.answer("get_norvane_bridge_settings", { value: { url: "https://tracker.example", token: "t" } });
      await lib.answer("list_norvane_projects", { error: "Norvane 401: unauthorized" });
      await lib.page.getByRole("button", { name: "В Norvane" }).click();
      await until(() => lib.toasts(), (t) => t.includes("Norvane 401: unauthorized"), "list failure");
      await until(() => panel.count(), (n) => n === 0, "closed");
    } finally {
      await lib.close();
    }
  });
});

describe("both panels", () => {
  it("the Telegram panel closes the tracker panel, not the other way; open panels follow the shown recording's rules", async () => {
    const lib = await openLibrary(chromium, {
      rows,
      analysis: withCommitment,
      answers: {
        get_tg_notify_settings: { value: { bot_token: "", contacts: [], auto_send_self: true } },
        get_norvane_bridge_settings: { value: { url: "https://tracker.example", token: "t" } },
        list_norvane_projects: { value: projects },
      },
    });
    try {
      await until(() => lib.page.getByRole("button", { name: "В Norvane" }).isEnabled(), (v) => v, "enabled");
      const tg = await openTelegram(lib);
      const tracker = await openTracker(lib);
      assert.equal(await tg.count(), 1);
      // The tracker panel stands above the Telegram panel.
      const order = await lib.page.locator(".delivery-panel").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
      assert.deepEqual(order, ["Отправить в Norvane", "Отправить в Telegram"]);
      await openTelegram(lib);
      assert.equal(await tracker.count(), 0);
      await openTracker(lib);

      // Another recording without a usable analysis: the panels stay, their commands do not run.
      await lib.answer("get_analysis", { value: analysis({ status: "transcribing", commitments: [] }) });
      await selectRow(lib.page, "вторая");
      await until(() => lib.page.locator(".detail-title").innerText(), (t) => t === "вторая", "second shown");
      await lib.run(50);
      assert.equal(await lib.page.getByRole("button", { name: "Отправить", exact: true }).isDisabled(), true);
      assert.equal(await lib.page.getByRole("button", { name: "Отправить задачи" }).isDisabled(), true);

      // Back on a sendable recording the buttons act on it.
      await lib.answer("get_analysis", { value: withCommitment });
      await selectRow(lib.page, "готова");
      await until(() => lib.page.getByRole("button", { name: "Отправить", exact: true }).isEnabled(), (v) => v, "send enabled");
      await lib.page.getByRole("button", { name: "Отправить", exact: true }).click();
      await until(() => lib.calls("send_recording_to_tg"), (c) => c.length === 1, "sent");
      assert.deepEqual(await lib.calls("send_recording_to_tg"), [{ id: 2, chatIds: ["me"] }]);
    } finally {
      await lib.close();
    }
  });
});

describe("hostile texts", () => {
  it("shows markup from the native side as text and runs none of it", async () => {
    const img = `<img src=x onerror="window.__pwned = 1">`;
    const script = `</div><script>window.__pwned = 2</script>`;
    const lib = await openLibrary(chromium, {
      rows: [recording(1, { window_title: img })],
      analysis: analysis({ segments: [{ id: 1, recording_id: 1, track: "mic", speaker: "me", t_start_ms: 0, t_end_ms: 1000, text: script }], commitments: [commitment(1, img)] }),
      answers: {
        get_norvane_bridge_settings: { value: { url: "https://tracker.example", token: "t" } },
        list_norvane_projects: { value: [{ id: "p", name: img, client: script, status: "x" }] },
      },
    });
    try {
      await until(() => lib.page.locator(".detail-content").innerText(), (t) => t.includes(script), "line shown literally");
      assert.equal(await lib.page.locator(".detail-title").innerText(), img);
      const panel = await openTracker(lib);
      assert.equal(await panel.locator("option").innerText(), `${img} · ${script} (x)`);
      await lib.run(100);
      assert.equal(await lib.page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned), undefined);
      assert.equal(await lib.page.locator(".library-panes img, .library-panes script").count(), 0);
    } finally {
      await lib.close();
    }
  });
});
