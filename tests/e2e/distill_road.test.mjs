// A link distilled from the window against the fake video site and the fake
// providers: the job runs to a filed note whose points link to the video,
// and the key reaches neither the page, the files nor the host's answers; a
// row that failed runs again on Retry, and a filed note opens from the card.

import assert from "node:assert/strict";
import { readdir, readFile, rm } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { filled, isolated, keyed_part } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

// Distill sends the model chosen, which the tab has once its list is drawn.
const listed = (page) => page.waitForFunction(() => !document.getElementById("model").disabled);

const KEY = "gsk-E2E-LEAKCHECK-71c4d9e2a0";
const LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// A vault, consent and a model for Groq, and its key unless `key` is false;
// answers the vault.
async function set_up(host, { key = true } = {}) {
  const vault = path.join(host.home, "vault");
  for (const [cmd, args] of [
    ["set_vault_dir", { vaultDir: vault }],
    ...(key ? [["set_key", { provider: "groq", key: KEY }]] : []),
    ["grant_ai_consent", { provider: "groq" }],
    ["set_selection", { provider: "groq", model: "model-a" }],
  ])
    assert.equal((await host.invoke(cmd, args))?.error, undefined, cmd);
  return vault;
}

test("Distill files a linked note written by the chosen provider, and the key stays in its request", async () => {
  let vault;
  await with_page(
    browser,
    {
      video_site: true,
      providers: true,
      prepare: async (host) => {
        vault = await set_up(host);
      },
    },
    async ({ host, page }) => {
      await page.click(".tab[data-tab='distill']");
      await listed(page);
      await page.fill("#link-input", LINK);
      await page.click("#distill-btn");
      let rows = [];
      await until(async () => {
        rows = await host.invoke("queue_snapshot");
        return rows.length === 1 && rows[0].status === "done";
      }, "the distill job");
      assert.deepEqual(rows[0].source_words, { found: 1, total: 2, missed: ["The greeting at the start"] });
      const note = await readFile(rows[0].note_path, "utf8");
      assert.match(note, /\nprovider: "groq"\nmodel: "model-a"\n/);
      assert.match(note, /\nsource_words: 1 of 2 points\n/);
      assert.match(note, /\[0:00\]\(https:\/\/www\.youtube\.com\/watch\?v=dQw4w9WgXcQ&t=0s\)/);
      // The model list the tab drew, and the one distill request.
      assert.deepEqual(
        (await host.providers()).map(({ host, method, target }) => `${method} ${host}${target}`),
        ["GET api.groq.com/openai/v1/models", "POST api.groq.com/openai/v1/chat/completions"],
      );

      const texts = [await page.content(), JSON.stringify(await host.invoke("get_config")), JSON.stringify(rows)];
      for (const folder of [vault, host.home])
        for (const name of await readdir(folder, { withFileTypes: true }))
          if (name.isFile()) texts.push(await readFile(path.join(folder, name.name), "utf8"));
      for (const text of texts) assert.ok(!text.includes(KEY.slice(4, 20)), text.slice(0, 200));
    },
  );
});

test("on the distill tab, Retry runs a row that failed for want of a key again once the key is stored, and × removes it", () =>
  with_page(
    browser,
    { video_site: true, providers: true, prepare: (host) => set_up(host, { key: false }) },
    async ({ host, page, problems }) => {
      const row = (status) => page.locator(`#queue > li.item.${status}`);
      await page.click(".tab[data-tab='distill']");
      await listed(page);
      await page.fill("#link-input", LINK);
      await page.click("#distill-btn");
      await row("failed").waitFor();
      assert.equal(
        await row("failed").locator(".item-status").textContent(),
        filled`failed after ${1} try: ${"@"}`.replace(isolated("@"), keyed_part(filled`no API key stored for ${"groq"}; add it on the API keys tab`)),
      );
      assert.deepEqual(await row("failed").locator(".item-actions button").allTextContents(), ["Retry", "\u00d7"]);

      assert.equal((await host.invoke("set_key", { provider: "groq", key: KEY }))?.error, undefined);
      await row("failed").locator("button.retry").click();
      await row("done").waitFor();
      const [done, ...others] = await host.invoke("queue_snapshot");
      assert.deepEqual(others, []);
      assert.deepEqual([done.status, done.attempts, done.mode], ["done", 1, "distill"]);
      assert.match(await readFile(done.note_path, "utf8"), /\nprovider: "groq"\n/);
      assert.equal(await page.locator("#captions-queue > li").count(), 0);

      await row("done").locator("button.remove").click();
      await page.waitForSelector("#latest-empty:not([hidden])");
      assert.equal(await page.locator("#queue > li").count(), 0);
      assert.deepEqual(await host.invoke("queue_snapshot"), []);
      assert.match(await readFile(done.note_path, "utf8"), /\nprovider: "groq"\n/, "the note stays");
      assert.deepEqual(problems, []);
    },
  ));

test("Open the note on each tab's card opens that tab's note of the video; with the note deleted the card stays and says why", () =>
  with_page(browser, { video_site: true, providers: true, prepare: (host) => set_up(host) }, async ({ host, page, problems }) => {
    // A captions note and a distilled note of the same video.
    assert.equal((await host.invoke("enqueue_captions", { url: LINK }))?.error, undefined);
    assert.equal((await host.invoke("enqueue_link", { url: LINK, provider: "groq", model: "model-a" }))?.error, undefined);
    let rows = [];
    await until(async () => {
      rows = await host.invoke("queue_snapshot");
      return rows.length === 2 && rows.every((row) => row.status === "done");
    }, "both notes filed");
    const note = Object.fromEntries(rows.map((row) => [row.mode, row.note_path]));
    assert.notEqual(note.captions, note.distill);
    await listed(page);

    const CARDS = [
      { tab: "captions", input: "#captions-input", button: "#captions-btn", card: "#filed-card-captions", message: "#captions-msg" },
      { tab: "distill", input: "#link-input", button: "#distill-btn", card: "#filed-card-distill", message: "#capture-msg" },
    ];
    const show_card = async ({ tab, input, button, card }) => {
      await page.click(`.tab[data-tab='${tab}']`);
      await page.fill(input, LINK);
      await page.click(button);
      await page.waitForSelector(`${card}:not([hidden])`);
    };
    for (const kind of CARDS) {
      await show_card(kind);
      assert.equal(await page.textContent(`${kind.card} .filed-title`), filled`Already filed: ${path.basename(note[kind.tab])}`);
      assert.equal(await page.evaluate(() => document.activeElement.className), "filed-open");
      await page.click(`${kind.card} .filed-open`);
      await until(
        async () => (await page.textContent(kind.message)) === "Opened the note in your Markdown app.",
        `${kind.tab}: the note opened`,
      );
      assert.equal((await host.calls()).opened_files.at(-1), note[kind.tab]);
      assert.equal(await page.isVisible(kind.card), false);
    }
    assert.deepEqual((await host.calls()).opened_files, [note.captions, note.distill]);
    assert.equal((await host.invoke("queue_snapshot")).length, 2, "nothing queued again");

    // The distilled note goes first, while the captions note of the video is
    // still there for a wrong lookup to find.
    for (const kind of CARDS) await show_card(kind);
    for (const kind of [...CARDS].reverse()) {
      await rm(note[kind.tab]);
      await page.click(`.tab[data-tab='${kind.tab}']`);
      await page.click(`${kind.card} .filed-open`);
      await until(async () => (await page.textContent(kind.message)) === filled`Could not open the note: ${"this row has no note"}`, `${kind.tab}: the failure shown`);
      assert.equal(await page.isVisible(kind.card), true, kind.tab);
    }
    assert.equal((await host.calls()).opened_files.length, 2);
    assert.deepEqual(problems, []);
  }));
