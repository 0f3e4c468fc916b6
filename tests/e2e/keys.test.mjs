// The API keys tab: a row per provider with the state of its key, the key
// editor, Forget with its second press, and what the distill tab learns
// from it. A key is never in the page's markup.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { CATALOGS, pause_clock, route_command, switch_language, filled } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const FIRST_KEY = "sk-tallowen-FIRST-7f3a9c0e51";
const SECOND_KEY = "sk-tallowen-SECOND-b82d4e6f17";

// Every row as the user reads it.
const rows = (page) =>
  page.$$eval("#keys > li", (items) =>
    items.map((item) => ({
      provider: item.dataset.provider,
      title: item.querySelector(".item-title").textContent,
      state: item.querySelector(".key-state").textContent,
      look: [...item.querySelector(".key-state").classList].filter((name) => name !== "key-state").join(" "),
      buttons: [...item.querySelectorAll(".item-actions button")].map((button) => button.textContent),
      help: item.querySelector(".key-help summary").textContent,
    })),
  );
const row = async (page, provider) => (await rows(page)).find((item) => item.provider === provider);
const stored = async (host, provider) => (await host.invoke("key_presence")).find((item) => item.provider === provider).set;
const idle = (page, selector) =>
  page.waitForFunction((selector) => !document.querySelector(selector)?.classList.contains("busy"), selector);
const focused = (page) => page.evaluate(() => document.activeElement?.matches("#key-edit input") ? "field" : document.activeElement?.className);
const list_loads = async (host) => (await host.calls()).invocations.filter((name) => name === "list_models").length;

test("a key is added, changed and forgotten, and the page's markup never holds it", () =>
  with_page(browser, {}, async ({ host, page, problems }) => {
    const sent = [];
    await route_command(page, "set_key", (route, args) => {
      sent.push(args);
      return route.fallback();
    });
    await page.click(".tab[data-tab='keys']");
    // The rows are drawn once the store has said which keys it holds.
    await page.waitForSelector("#keys > li");
    const all = await rows(page);
    assert.deepEqual(
      all.map((item) => item.provider),
      ["anthropic", "openai", "gemini", "openrouter", "groq", "deepseek", "xai", "mistral", "ollama"],
    );
    assert.deepEqual(all[0], {
      provider: "anthropic",
      title: "Claude (Anthropic)",
      state: "No key",
      look: "none",
      buttons: ["Add key"],
      help: "Where to get a key",
    });
    assert.deepEqual(all[8], {
      provider: "ollama",
      title: "This computer (local model)",
      state: "No key needed",
      look: "muted",
      buttons: [],
      help: "How to set it up",
    });

    // Add: the editor opens under its row with the focus in a password field.
    await page.click("li[data-provider='anthropic'] .key-add");
    await page.waitForFunction(() => document.activeElement?.matches("li[data-provider='anthropic'] #key-edit input"));
    assert.deepEqual(
      await page.$eval("#key-edit input", (field) => [field.type, field.autocomplete, field.placeholder]),
      ["password", "off", filled`Paste your ${"Claude (Anthropic)"} key`],
    );
    await page.keyboard.type(FIRST_KEY);
    assert.ok(!(await page.content()).includes(FIRST_KEY), "the typed key is in the markup");

    // A language switch redraws the rows and keeps the typed key, as a value.
    await switch_language(page, "ar");
    assert.deepEqual(await page.$eval("#key-edit input", (field) => [field.value, field.placeholder]), [
      FIRST_KEY,
      CATALOGS.ar["keys.paste_ph"].replace("{provider}", "\u2068Claude (Anthropic)\u2069"),
    ]);
    assert.ok(!(await page.content()).includes(FIRST_KEY), "the repainted key is in the markup");
    await switch_language(page, "en");
    assert.equal(await page.$eval("#key-edit input", (field) => field.value), FIRST_KEY);

    await page.click("#key-edit .key-save");
    await until(async () => (await row(page, "anthropic"))?.state === "Key stored", "the stored key");
    assert.deepEqual(await row(page, "anthropic"), {
      provider: "anthropic",
      title: "Claude (Anthropic)",
      state: "Key stored",
      look: "stored",
      buttons: ["Change key", "Forget"],
      help: "Where to get a key",
    });
    assert.equal(await page.$("#key-edit"), null, "the editor closed");
    assert.equal(await stored(host, "anthropic"), true);

    // Change, saved with Enter in the field.
    await page.click("li[data-provider='anthropic'] .key-add");
    await page.waitForFunction(() => document.activeElement?.matches("#key-edit input"));
    assert.equal(await page.$eval("#key-edit input", (field) => field.value), "", "a new editor starts empty");
    await page.keyboard.type(SECOND_KEY);
    await page.keyboard.press("Enter");
    await until(async () => (await page.$("#key-edit")) === null, "the editor to close");
    assert.deepEqual(sent, [
      { provider: "anthropic", key: FIRST_KEY },
      { provider: "anthropic", key: SECOND_KEY },
    ]);

    // Forget, by keyboard: the first press arms it and keeps the focus on it,
    // the second deletes the key.
    await page.focus("li[data-provider='anthropic'] .key-forget");
    await page.keyboard.press("Enter");
    assert.deepEqual(
      await page.$eval("li[data-provider='anthropic'] .key-forget", (button) => [button.textContent, button.className, button.title]),
      ["Delete it for good", "key-forget danger", "Removes the key from the credential store. Tallowen cannot get it back."],
    );
    assert.equal(await focused(page), "key-forget danger");
    assert.equal(await stored(host, "anthropic"), true, "one press deletes nothing");
    await page.keyboard.press("Enter");
    await until(async () => (await row(page, "anthropic"))?.state === "No key", "the forgotten key");
    assert.deepEqual((await row(page, "anthropic")).buttons, ["Add key"]);
    assert.equal(await stored(host, "anthropic"), false);

    const markup = await page.content();
    for (const key of [FIRST_KEY, SECOND_KEY]) assert.ok(!markup.includes(key), `${key} is in the markup`);
    assert.deepEqual(problems, []);
  }));

test("a blank key is refused in the editor, which stays open with its text", () =>
  with_page(browser, {}, async ({ host, page }) => {
    await page.click(".tab[data-tab='keys']");
    await page.click("li[data-provider='groq'] .key-add");
    await page.fill("#key-edit input", "   ");
    await page.click("#key-edit .key-save");
    await idle(page, "#key-edit .key-save");
    assert.deepEqual(
      await page.$eval("li[data-provider='groq']", (item) => ({
        message: item.querySelector("#key-edit + p").textContent,
        look: item.querySelector("#key-edit + p").className,
        mark: item.querySelector(".key-save").classList.contains("err"),
        typed: item.querySelector("#key-edit input").value,
      })),
      { message: "Paste a key first", look: "muted msg msg-err", mark: true, typed: "   " },
    );
    assert.equal(await stored(host, "groq"), false);

    // Add key again closes the editor; only one editor is open at a time.
    await page.click("li[data-provider='openai'] .key-add");
    assert.equal(await page.$$eval("#key-edit", (editors) => editors.map((editor) => editor.closest("li").dataset.provider).join()), "openai");
    await page.click("li[data-provider='openai'] .key-add");
    assert.equal(await page.$("#key-edit"), null);
  }));

test("Forget disarms after ten seconds, and when another row is armed or an editor opens", () =>
  with_page(
    browser,
    {
      clock: true,
      prepare: async (host) => {
        for (const provider of ["openai", "groq"]) await host.invoke("set_key", { provider, key: `key-of-${provider}` });
      },
    },
    async ({ host, page }) => {
      await pause_clock(page);
      await page.click(".tab[data-tab='keys']");
      await until(async () => (await row(page, "groq"))?.state === "Key stored", "the stored keys");
      const forget = (provider) => page.$eval(`li[data-provider='${provider}'] .key-forget`, (button) => button.textContent);

      await page.click("li[data-provider='openai'] .key-forget");
      assert.equal(await forget("openai"), "Delete it for good");
      await page.clock.runFor(9900);
      assert.equal(await forget("openai"), "Delete it for good");
      await page.clock.runFor(200);
      assert.equal(await forget("openai"), "Forget");

      await page.click("li[data-provider='openai'] .key-forget");
      await page.click("li[data-provider='groq'] .key-forget");
      assert.deepEqual([await forget("openai"), await forget("groq")], ["Forget", "Delete it for good"]);
      await page.click("li[data-provider='mistral'] .key-add");
      assert.equal(await forget("groq"), "Forget");

      // Disarmed, a press arms again and deletes nothing.
      await page.click("li[data-provider='groq'] .key-forget");
      assert.equal(await stored(host, "groq"), true);
      assert.equal(await stored(host, "openai"), true);
    },
  ));

test("a store that could not be read, or gave no word on a provider, shows a warning and Add key only", () =>
  with_page(browser, {}, async ({ page }) => {
    await route_command(page, "key_presence", (route) =>
      route.fulfill({
        contentType: "application/json",
        body: JSON.stringify([
          { provider: "anthropic", set: null },
          { provider: "gemini", set: true },
        ]),
      }),
    );
    await page.click(".tab[data-tab='distill']");
    assert.equal(await page.isVisible("#key-missing"), true, "set false from get_config warns");
    await page.click("#go-keys");
    assert.equal(await page.isVisible("#tab-keys"), true);
    await until(async () => ![undefined, "No key"].includes((await row(page, "anthropic"))?.state), "the routed presence");
    for (const provider of ["anthropic", "openai"])
      assert.deepEqual(await row(page, provider), {
        provider,
        title: provider === "anthropic" ? "Claude (Anthropic)" : "OpenAI",
        state: "Cannot read the credential store",
        look: "unknown",
        buttons: ["Add key"],
        help: "Where to get a key",
      });
    assert.equal(await page.$eval(".key-state.unknown", (state) => getComputedStyle(state).color), await page.evaluate(() => {
      const probe = document.createElement("span");
      probe.style.color = "var(--warn)";
      document.body.append(probe);
      return getComputedStyle(probe).color;
    }));
    // A store that could not say is no reason to warn on the distill tab.
    await page.click(".tab[data-tab='distill']");
    assert.equal(await page.isVisible("#key-missing"), false);
  }));

test("the distill tab's key line follows the stored keys, and a saved key reloads the list of the provider shown", () =>
  with_page(browser, {}, async ({ host, page }) => {
    await page.click(".tab[data-tab='distill']");
    assert.equal(await page.textContent("#key-missing-text"), filled`No key stored for ${"Claude (Anthropic)"}.`);
    assert.equal(await page.textContent("#go-keys"), "Add it in API keys");
    await until(async () => (await list_loads(host)) === 1, "the first list");

    await page.click("#go-keys");
    for (const [provider, key, loads] of [
      ["groq", "gsk-one", 1],
      ["anthropic", "sk-ant-one", 2],
    ]) {
      await page.click(`li[data-provider='${provider}'] .key-add`);
      await page.fill("#key-edit input", key);
      await page.click("#key-edit .key-save");
      await until(async () => (await row(page, provider))?.state === "Key stored", `${provider}'s key`);
      await until(async () => (await list_loads(host)) >= loads, `${provider}: the lists asked for`);
      // A reload starts as the row shows the key; once the list can be
      // chosen from again, any reload has been asked for and drawn.
      await page.waitForFunction(() => !document.getElementById("model").disabled);
      assert.equal(await list_loads(host), loads, provider);
    }
    await page.click(".tab[data-tab='distill']");
    assert.equal(await page.isVisible("#key-missing"), false);

    // Ollama needs no key, and a provider without one warns again.
    await page.selectOption("#provider", "ollama");
    assert.equal(await page.isVisible("#key-missing"), false);
    await page.selectOption("#provider", "openai");
    assert.equal(await page.textContent("#key-missing-text"), filled`No key stored for ${"OpenAI"}.`);
  }));
