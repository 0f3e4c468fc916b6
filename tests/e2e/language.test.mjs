// The language menus switch the page live and save the choice.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { route_command } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const focused_item = (page) =>
  page.evaluate(() => document.activeElement?.dataset?.language ?? document.activeElement?.id ?? null);
const menu_hidden = (page) => page.$eval("#globe-menu", (menu) => menu.hidden);
const expanded = (page) => page.$eval("#globe-toggle", (button) => button.getAttribute("aria-expanded"));

test("the globe menu switches to Arabic and back at once, and saves each choice", () =>
  with_page(browser, { locale: "en-US" }, async ({ host, page, problems }) => {
    await page.click("#globe-toggle");
    assert.equal(await menu_hidden(page), false);
    await page.click('.globe-item[data-language="ar"]');
    assert.equal(await menu_hidden(page), true);
    assert.equal(await focused_item(page), "globe-toggle");
    // Arabic's catalog loads on this first switch; English's is at hand, so
    // the switch back below shows at once.
    await page.waitForFunction(() => document.documentElement.lang === "ar");

    const shown = () =>
      page.evaluate(() => ({
        lang: document.documentElement.lang,
        dir: document.documentElement.dir,
        tab: document.querySelector(".tab").textContent,
        title: document.getElementById("settings-toggle").title,
        checked: document.querySelector('.globe-item[aria-checked="true"]').dataset.language,
        select: document.getElementById("ui-language").value,
      }));
    assert.deepEqual(await shown(), {
      lang: "ar",
      dir: "rtl",
      tab: "ترجمات فقط",
      title: "الإعدادات",
      checked: "ar",
      select: "ar",
    });
    // The page shows the language before the save answers; the save lands.
    await until(async () => (await host.invoke("get_ui_language")) === "ar", "the saved choice");

    // Back to following the system through the settings panel's select.
    await page.click("#settings-toggle");
    await page.selectOption("#ui-language", "");
    assert.deepEqual(await shown(), {
      lang: "en",
      dir: "ltr",
      tab: "Captions only",
      title: "Settings",
      checked: "",
      select: "",
    });
    await until(async () => (await host.invoke("get_ui_language")) === "", "the saved choice");
    assert.deepEqual(problems, []);
  }));

test("the globe menu by keyboard: focus on the checked entry, arrows wrap, Escape returns", () =>
  with_page(browser, { prepare: (host) => host.invoke("set_ui_language", { language: "fr" }) }, async ({ page }) => {
    await page.focus("#globe-toggle");
    await page.keyboard.press("Enter");
    assert.equal(await expanded(page), "true");
    assert.equal(await focused_item(page), "fr", "opening focuses the checked entry");

    const moves = [
      ["ArrowDown", ""], // from the last entry to the first
      ["ArrowDown", "en"],
      ["ArrowUp", ""],
      ["ArrowUp", "fr"],
      ["Home", ""],
      ["End", "fr"],
    ];
    for (const [key, expected] of moves) {
      await page.keyboard.press(key);
      assert.equal(await focused_item(page), expected, `after ${key}`);
    }
    await page.keyboard.press("Escape");
    assert.equal(await menu_hidden(page), true);
    assert.equal(await expanded(page), "false");
    assert.equal(await focused_item(page), "globe-toggle");
    assert.equal(await page.evaluate(() => document.documentElement.lang), "fr", "nothing was chosen");
  }));

test("a click elsewhere closes the globe menu and leaves the focus where the click put it", () =>
  with_page(browser, {}, async ({ page }) => {
    await page.click("#globe-toggle");
    assert.equal(await focused_item(page), "");
    await page.click(".tab[data-tab='captions']");
    assert.equal(await menu_hidden(page), true);
    assert.equal(await expanded(page), "false");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.tab), "captions");
  }));

// Chooses `code` in Settings and waits for the message line; answers what
// the page then shows.
async function choose_with_message(page, code) {
  await page.click("#settings-toggle");
  await page.selectOption("#ui-language", code);
  await page.waitForFunction(() => document.getElementById("settings-msg").textContent !== "");
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    heading: document.querySelector("#settings h2").textContent,
    message: document.getElementById("settings-msg").textContent,
    look: document.getElementById("settings-msg").className,
    select: document.getElementById("ui-language").value,
    checked: document.querySelector('.globe-item[aria-checked="true"]')?.dataset.language,
  }));
}

test("a choice that cannot be saved still switches the page and says why", () =>
  with_page(browser, { locale: "en-US" }, async ({ page }) => {
    // As the back end answers when config.json cannot be written (a full disk).
    const failure = `\uE000${JSON.stringify({ k: "err.config.write", v: { error: "No space left on device" } })}`;
    await route_command(page, "set_ui_language", (route) =>
      route.fulfill({ status: 422, contentType: "text/plain", body: failure }),
    );
    const shown = await choose_with_message(page, "es");
    assert.equal(shown.lang, "es");
    assert.equal(shown.heading, "Ajustes");
    assert.match(shown.message, /^No se pudo guardar la elección de idioma: /);
    assert.match(shown.look, /\bmsg-err\b/);
    assert.doesNotMatch(shown.message, /\uE000/, "the keyed error is rendered, not shown raw");
  }));

test("a change of the browser's languages repaints the page only while it follows them", async () => {
  const cases = [
    // [what decides, host set-up, expected language after the change]
    ["the browser's languages", {}, "fr"],
    ["a saved choice", { prepare: (host) => host.invoke("set_ui_language", { language: "es" }) }, "es"],
    ["the system's languages, read at start-up", { env: { LANG: "ar_EG.UTF-8" } }, "ar"],
  ];
  for (const [decider, options, expected] of cases)
    await with_page(browser, { locale: "en-US", ...options }, async ({ page }) => {
      await page.evaluate(async () => {
        Object.defineProperty(navigator, "languages", { get: () => ["fr-FR"], configurable: true });
        window.dispatchEvent(new Event("languagechange"));
        // Once French's catalog is in, a page that asked for it shows it:
        // the page takes up the same import in microtasks, which all run
        // before the next task. So one task later the page has drawn
        // whatever it was going to, on a machine of any speed.
        await import("/js/catalogs/fr.js");
        await new Promise((resolve) => setTimeout(resolve, 0));
      });
      const shown = await page.evaluate(() => [document.documentElement.lang, document.querySelector(".tab").textContent]);
      assert.equal(shown[0], expected, decider);
      if (expected === "fr") assert.equal(shown[1], "Sous-titres seuls");
    });
});

test("Arabic is never spaced letter from letter, which would break its joins", () =>
  with_page(browser, { locale: "en-US" }, async ({ page }) => {
    const spacing = () =>
      page.evaluate(() =>
        [".brand h1", ".section-title"].map((selector) => getComputedStyle(document.querySelector(selector)).letterSpacing),
      );
    const english = await spacing();
    assert.ok(english.every((value) => value !== "normal" && value !== "0px"), String(english));
    await page.click("#globe-toggle");
    await page.click('.globe-item[data-language="ar"]');
    await page.waitForFunction(() => document.documentElement.lang === "ar");
    assert.deepEqual(await spacing(), ["normal", "normal"]);
  }));

// The names of the catalog modules the page asks for, in order.
function catalog_requests(page) {
  const names = [];
  page.on("request", (request) => {
    const match = /\/js\/catalogs\/([a-z]+)\.js$/.exec(request.url());
    if (match) names.push(match[1]);
  });
  return names;
}

test("the page loads only its own language's catalog, and another one when it switches to it", async () => {
  let requested;
  const prepare_page = (page) => {
    requested = catalog_requests(page);
  };
  await with_page(browser, { locale: "en-US", prepare_page }, async ({ page, problems }) => {
    assert.deepEqual(requested, ["en"]);
    await page.click("#globe-toggle");
    await page.click('.globe-item[data-language="ar"]');
    await page.waitForFunction(() => document.documentElement.lang === "ar");
    const shown = await page.evaluate(() => ({
      dir: document.documentElement.dir,
      tab: document.querySelector(".tab").textContent,
      settings: document.getElementById("settings-toggle").title,
    }));
    assert.deepEqual(shown, { dir: "rtl", tab: "ترجمات فقط", settings: "الإعدادات" });
    assert.deepEqual(requested, ["en", "ar"]);

    // Back to English, which is at hand: at once, and nothing is loaded again.
    await page.click("#globe-toggle");
    await page.click('.globe-item[data-language="en"]');
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["en", "ltr"]);
    assert.deepEqual(requested, ["en", "ar"]);
    assert.deepEqual(problems, []);
  });

  // A saved Arabic choice on an English browser: Arabic's catalog alone.
  await with_page(
    browser,
    { locale: "en-US", prepare_page, prepare: (host) => host.invoke("set_ui_language", { language: "ar" }) },
    async ({ page }) => {
      assert.deepEqual(requested, ["ar"]);
      assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["ar", "rtl"]);
    },
  );
});

test("a catalog that cannot be loaded leaves the page as it was, says so and saves nothing", () =>
  with_page(
    browser,
    { locale: "en-US", prepare_page: (page) => page.route("**/js/catalogs/es.js", (route) => route.abort()) },
    async ({ host, page }) => {
      const shown = await choose_with_message(page, "es");
      assert.equal(shown.lang, "en");
      assert.equal(shown.heading, "Settings");
      assert.match(shown.message, /^Could not load the texts in \u2068Español\u2069: \u2068./);
      assert.match(shown.look, /\bmsg-err\b/);
      assert.equal(shown.select, "");
      assert.equal(shown.checked, "");
      assert.equal(await host.invoke("get_ui_language"), "");

      // Every other language still switches.
      await page.selectOption("#ui-language", "fr");
      await page.waitForFunction(() => document.documentElement.lang === "fr");
      assert.equal(await page.textContent("#settings h2"), "Réglages");
      await until(async () => (await host.invoke("get_ui_language")) === "fr", "the saved choice");
    },
  ));
