// The page comes up in the right language and direction.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { WINDOW, launch_browser, start_host, until, with_page } from "./harness.mjs";
import { gate } from "./page_tools.mjs";

const FSI = "\u2068";
const PDI = "\u2069";

// An init script: a stand-in for the window's message handler, which
// carries each command to the test host as the window carries it to the
// back end (the answer's text, or a rejection with the error text). Each
// post is noted in window.posts, with whether the page's modules had run.
function window_handler() {
  window.posts = [];
  const post = async (text) => {
    window.posts.push({ cmd: JSON.parse(text).cmd, modules_ran: typeof window.__tallowen_event === "function" });
    const response = await fetch("/__test/invoke", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: text,
    });
    const body = await response.text();
    if (!response.ok) throw body;
    return body;
  };
  window.webkit = { messageHandlers: { tallowen: { postMessage: post } } };
}

// What the page shows after start-up, read in one go.
function read_page(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const box = (selector) => document.querySelector(selector).getBoundingClientRect();
    const container = box(".container");
    const brand = box(".brand");
    const icons = box(".icons");
    return {
      lang: root.lang,
      dir: root.dir,
      title: document.title,
      root_font: getComputedStyle(root).fontSize,
      tabs: [...document.querySelectorAll(".tab")].map((tab) => tab.textContent),
      globe_label: document.getElementById("globe-toggle").getAttribute("aria-label"),
      menu: [...document.querySelectorAll("#globe-menu .globe-item")].map((item) => ({
        code: item.dataset.language,
        label: item.textContent.slice(1),
        checked: item.getAttribute("aria-checked"),
        lang: item.lang,
      })),
      select_value: document.getElementById("ui-language").value,
      visible_panels: [...document.querySelectorAll(".panel")].filter((panel) => !panel.hidden).map((panel) => panel.dataset.panel),
      // How far the brand and the icons stand from the container's edges.
      brand_from_right: Math.round(container.right - brand.right),
      brand_from_left: Math.round(brand.left - container.left),
      icons_before_brand: root.dir === "rtl" ? icons.left > brand.right - 1 : icons.right < brand.left + 1,
      message: document.getElementById("captions-msg").textContent,
    };
  });
}

describe("start-up", () => {
  let browser;
  before(async () => {
    browser = await launch_browser();
  });
  after(() => browser?.close());

  const cases = [
    {
      name: "English from the browser's languages",
      locale: "en-US",
      expect: { lang: "en", dir: "ltr", first_tab: "Captions only", follow: `Follow system (${FSI}English${PDI})`, checked: "" },
    },
    {
      name: "French from the browser's fr-CA, a tag no catalog names whole",
      locale: "fr-CA",
      expect: { lang: "fr", dir: "ltr", first_tab: "Sous-titres seuls", follow: `Suivre le système (${FSI}Français${PDI})`, checked: "" },
    },
    {
      name: "Arabic saved as the choice, on an English browser",
      locale: "en-US",
      prepare: (host) => host.invoke("set_ui_language", { language: "ar" }),
      expect: { lang: "ar", dir: "rtl", first_tab: "ترجمات فقط", follow: `حسب النظام (${FSI}English${PDI})`, checked: "ar" },
    },
    {
      name: "Arabic from the system's languages, which win over the browser's",
      locale: "es-ES",
      env: { LANG: "ar_EG.UTF-8" },
      expect: { lang: "ar", dir: "rtl", first_tab: "ترجمات فقط", follow: `حسب النظام (${FSI}العربية${PDI})`, checked: "" },
    },
    {
      name: "a saved code no catalog has follows the system",
      locale: "es-ES",
      prepare: (host) => host.invoke("set_ui_language", { language: "de" }),
      expect: { lang: "es", dir: "ltr", first_tab: "Solo subtítulos", follow: `Seguir el sistema (${FSI}Español${PDI})`, checked: "" },
    },
  ];

  for (const { name, locale, env, prepare, expect } of cases) {
    for (const transport of ["the test host's endpoint", "the window's handler"]) {
    const in_window = transport === "the window's handler";
    test(`${name}, over ${transport}`, () =>
      with_page(browser, { locale, env, prepare, init_script: in_window ? window_handler : undefined }, async ({ page, problems }) => {
        if (in_window) {
          // The page's first script posted the first commands before any
          // module ran, and the modules took up those replies.
          const posts = await page.evaluate(() => window.posts);
          assert.deepEqual(posts.slice(0, 2), [
            { cmd: "get_ui_language", modules_ran: false },
            { cmd: "system_languages", modules_ran: false },
          ]);
          for (const cmd of ["get_ui_language", "system_languages"])
            assert.equal(posts.filter((post) => post.cmd === cmd).length, 1, `${cmd} posted more than once`);
        }
        const shown = await read_page(page);
        assert.equal(shown.lang, expect.lang);
        assert.equal(shown.dir, expect.dir);
        assert.equal(shown.title, "Tallowen");
        assert.equal(shown.tabs[0], expect.first_tab);
        assert.equal(shown.tabs.length, 5);
        assert.ok(shown.tabs.every((text) => text && !text.startsWith("tab.")), `untranslated tabs: ${shown.tabs}`);
        assert.deepEqual(shown.visible_panels, ["captions"]);
        assert.equal(shown.message, "", "start-up showed an error");

        // Both menus: follow the system first, then the four languages in
        // their own names, the saved choice checked.
        assert.deepEqual(
          shown.menu.map((item) => item.code),
          ["", "en", "ar", "es", "fr"],
        );
        assert.equal(shown.menu[0].label, expect.follow);
        assert.deepEqual(
          shown.menu.slice(1).map((item) => [item.label, item.lang]),
          [["English", "en"], ["العربية", "ar"], ["Español", "es"], ["Français", "fr"]],
        );
        assert.deepEqual(
          shown.menu.filter((item) => item.checked === "true").map((item) => item.code),
          [expect.checked],
        );
        assert.equal(shown.select_value, expect.checked);

        // Right to left: larger type, and the brand at the left end.
        if (expect.dir === "rtl") {
          assert.equal(shown.root_font, "16.5px");
          assert.ok(shown.brand_from_left < 40, `brand ${shown.brand_from_left}px from the left`);
        } else {
          assert.equal(shown.root_font, "14px");
          assert.ok(shown.brand_from_right < 40, `brand ${shown.brand_from_right}px from the right`);
        }
        assert.ok(shown.icons_before_brand, "the icon group stands before the brand");
        assert.deepEqual(problems, []);
      }),
    );
    }
  }

  test("in the window, a first command that fails counts as no choice: the page follows the system", () =>
    with_page(
      browser,
      { files: { "config.json": "this is not JSON" }, env: { LANGUAGE: "es" }, locale: "en-US", init_script: window_handler },
      async ({ page, problems }) => {
        const posts = await page.evaluate(() => window.posts);
        assert.equal(posts.filter((post) => post.cmd === "get_ui_language").length, 1);
        assert.equal(await page.evaluate(() => document.documentElement.lang), "es");
        assert.deepEqual(problems, []);
      },
    ));

  test("the first commands go out before the hidden panels are wired, and nothing shows until the page speaks its language", async () => {
    const host = await start_host();
    await host.invoke("set_ui_language", { language: "ar" });
    const context = await browser.newContext({ locale: "en-US", viewport: WINDOW });
    try {
      const page = await context.newPage();
      await page.addInitScript(() => {
        localStorage.setItem("tallowen.captions-draft", "captions draft");
        localStorage.setItem("tallowen.link-draft", "https://example.org/link-draft");
      });
      // get_ui_language's answer waits for the test.
      const answer = gate();
      const posted = [];
      await page.route("**/__test/invoke", async (route) => {
        const cmd = route.request().postDataJSON()?.cmd;
        posted.push(cmd);
        if (cmd === "get_ui_language") await answer.opened;
        return route.fallback();
      });
      await page.goto(`${host.origin}/`);
      await until(() => posted.length >= 2, "the first commands");

      const read = () =>
        page.evaluate(() => ({
          lang: document.documentElement.lang,
          dir: document.documentElement.dir,
          drawn: getComputedStyle(document.querySelector(".container")).visibility,
          tab: document.querySelector(".tab").textContent,
          captions_draft: document.getElementById("captions-input").value,
          link_draft: document.getElementById("link-input").value,
          focus: document.activeElement === document.body,
        }));
      // Waiting for its language: the shown tab is wired (its draft is
      // back), the hidden ones not yet, and nothing is drawn.
      assert.deepEqual(posted, ["get_ui_language", "system_languages"]);
      assert.deepEqual(await read(), {
        lang: "en",
        dir: "",
        drawn: "hidden",
        tab: "",
        captions_draft: "captions draft",
        link_draft: "",
        focus: true,
      });

      answer.open();
      await until(async () => (await host.calls()).invocations.includes("tour_due"), "the start-up sequence");
      assert.deepEqual(await read(), {
        lang: "ar",
        dir: "rtl",
        drawn: "visible",
        tab: "ترجمات فقط",
        captions_draft: "captions draft",
        link_draft: "https://example.org/link-draft",
        focus: true,
      });
    } finally {
      await context.close();
      await host.stop();
    }
  });
});
