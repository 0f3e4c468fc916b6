// A link distilled from the window against the fake video site and the fake
// providers: the job runs to a filed note whose points link to the video,
// and the key reaches neither the page, the files nor the host's answers.

import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const KEY = "gsk-E2E-LEAKCHECK-71c4d9e2a0";

test("Distill files a linked note written by the chosen provider, and the key stays in its request", async () => {
  let vault;
  await with_page(
    browser,
    {
      video_site: true,
      providers: true,
      prepare: async (host) => {
        vault = path.join(host.home, "vault");
        for (const [cmd, args] of [
          ["set_vault_dir", { vaultDir: vault }],
          ["set_key", { provider: "groq", key: KEY }],
          ["grant_ai_consent", { provider: "groq" }],
          ["set_selection", { provider: "groq", model: "model-a" }],
        ])
          assert.equal((await host.invoke(cmd, args))?.error, undefined, cmd);
      },
    },
    async ({ host, page }) => {
      await page.click(".tab[data-tab='distill']");
      await page.fill("#link-input", "https://www.youtube.com/watch?v=dQw4w9WgXcQ");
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
