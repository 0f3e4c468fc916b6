// The distill tab's link box: it sends the link with the configured provider
// and model, and shows what the back end answers.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { gate, route_command } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const link = (id) => `https://www.youtube.com/watch?v=${id}`;
const idle = (page) => page.waitForFunction(() => !document.getElementById("distill-btn").classList.contains("busy"));
const state = (page) =>
  page.evaluate(() => ({
    box: document.getElementById("link-input").value,
    draft: localStorage.getItem("tallowen.link-draft"),
    message: document.getElementById("capture-msg").textContent,
    mark: ["ok", "err"].filter((name) => document.getElementById("distill-btn").classList.contains(name)),
  }));

test("Distill sends the link with the configured provider and model, and shows the refusal", () =>
  with_page(
    browser,
    {
      prepare: async (host) =>
        assert.equal((await host.invoke("set_selection", { provider: "groq", model: "openai/gpt-oss-20b" }))?.error, undefined),
    },
    async ({ host, page }) => {
      const sent = [];
      await route_command(page, "enqueue_link", (route, args) => {
        sent.push(args);
        return route.fallback();
      });
      await page.click(".tab[data-tab='distill']");
      assert.equal(await page.textContent("#distill-btn"), "Distill");
      assert.match(await page.getAttribute("#link-input", "placeholder"), /^Paste a video link: it fetches the captions/);

      await page.click("#distill-btn");
      await idle(page);
      assert.deepEqual(await state(page), { box: "", draft: null, message: "Paste a link first.", mark: ["err"] });
      assert.deepEqual(sent, []);

      await page.fill("#link-input", link("AAAAAAAAAA1"));
      await page.press("#link-input", "Enter");
      await idle(page);
      assert.deepEqual(sent, [{ url: link("AAAAAAAAAA1"), provider: "groq", model: "openai/gpt-oss-20b" }]);
      assert.deepEqual(await state(page), {
        box: link("AAAAAAAAAA1"),
        draft: link("AAAAAAAAAA1"),
        // Consent for Groq was never given.
        message:
          "Nothing was sent: Tallowen asks before sending captions to Groq. Paste the link on Captions + distill again and choose Send.",
        mark: ["err"],
      });
      assert.ok((await host.calls()).invocations.includes("filed_note"), "asked first whether a note is filed");
    },
  ));

test("a queued link empties the box, unless another link was typed while it was sent", () =>
  with_page(browser, {}, async ({ page }) => {
    // The test answers for the back end, so that the first answer can be held.
    const held = gate();
    const sent = [];
    await route_command(page, "enqueue_link", async (route, args) => {
      sent.push(args.url);
      if (sent.length === 1) await held.opened;
      await route.fulfill({ contentType: "application/json", body: "{}" });
    });
    await page.click(".tab[data-tab='distill']");
    await page.fill("#link-input", link("BBBBBBBBBB2"));
    await page.click("#distill-btn");
    await until(() => sent.length === 1, "the submit in flight");
    await page.fill("#link-input", link("CCCCCCCCCC3"));
    held.open();
    await idle(page);
    assert.deepEqual(await state(page), { box: link("CCCCCCCCCC3"), draft: link("CCCCCCCCCC3"), message: "", mark: ["ok"] });

    await page.click("#distill-btn");
    await idle(page);
    assert.deepEqual(sent, [link("BBBBBBBBBB2"), link("CCCCCCCCCC3")]);
    assert.deepEqual(await state(page), { box: "", draft: null, message: "", mark: ["ok"] });
  }));
