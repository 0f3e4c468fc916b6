// Every control has a name, the tabs are one widget that the keyboard
// drives, the focus ring can be seen, and the tab row fits on one line.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, with_page } from "./harness.mjs";
import { CATALOGS, switch_language } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const TABS = ["captions", "distill", "history", "fetcher", "keys"];

test("the link boxes, the distill button and the tabs have names; panels are labelled by their tabs", () =>
  with_page(browser, {}, async ({ page }) => {
    const en = CATALOGS.en;
    assert.equal(await page.getByLabel(en["captions.link_label"], { exact: true }).getAttribute("id"), "captions-input");
    await page.click(".tab[data-tab='distill']");
    assert.equal(await page.getByLabel(en["distill.link_label"], { exact: true }).getAttribute("id"), "link-input");
    assert.equal(await page.getByRole("button", { name: en["distill.button"], exact: true }).getAttribute("id"), "distill-btn");
    for (const name of TABS) {
      const tab = page.getByRole("tab", { name: en[`tab.${name}`], exact: true });
      assert.equal(await tab.getAttribute("data-tab"), name);
      const panel = page.locator(`#tab-${name}`);
      assert.equal(await panel.getAttribute("role"), "tabpanel");
      assert.equal(await panel.getAttribute("aria-labelledby"), await tab.getAttribute("id"));
    }
  }));

test("arrow keys, Home and End move between tabs, mirrored in Arabic; one tab stop for the list", () =>
  with_page(browser, {}, async ({ page }) => {
    const state = () =>
      page.evaluate(() => ({
        focused: document.activeElement?.dataset.tab ?? null,
        selected: document.querySelector(".tab[aria-selected='true']")?.dataset.tab ?? null,
        shown: document.querySelector(".panel:not([hidden])")?.dataset.panel,
        stops: [...document.querySelectorAll(".tab")].filter((tab) => tab.tabIndex === 0).map((tab) => tab.dataset.tab),
      }));
    const press = async (key, expected) => {
      await page.keyboard.press(key);
      const now = await state();
      assert.deepEqual(now, { focused: expected, selected: expected, shown: expected, stops: [expected] }, key);
    };

    await page.focus(".tab[data-tab='captions']");
    await press("ArrowRight", "distill");
    await press("ArrowRight", "history");
    await press("End", "keys");
    await press("ArrowRight", "captions");
    await press("ArrowLeft", "keys");
    await press("Home", "captions");

    // Tab leaves the list for the panel: the other tabs are no tab stops.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "captions-input");
    await page.keyboard.press("Shift+Tab");
    assert.equal((await state()).focused, "captions");

    await switch_language(page, "ar");
    await page.focus(".tab[data-tab='captions']");
    await press("ArrowLeft", "distill");
    await press("ArrowRight", "captions");
    await press("ArrowRight", "keys");

    // With settings open no tab is selected, and the last tab keeps the stop.
    await page.click("#settings-toggle");
    assert.deepEqual(await state(), { focused: null, selected: null, shown: "settings", stops: ["keys"] });
  }));

test("the settings and help buttons say whether their panel is open", () =>
  with_page(browser, {}, async ({ page }) => {
    const expanded = () =>
      page.evaluate(() =>
        ["settings-toggle", "help-toggle"].map((id) => document.getElementById(id).getAttribute("aria-expanded")),
      );
    assert.deepEqual(await expanded(), ["false", "false"]);
    await page.click("#settings-toggle");
    assert.deepEqual(await expanded(), ["true", "false"]);
    await page.click("#help-toggle");
    assert.deepEqual(await expanded(), ["false", "true"]);
    await page.click("#help-toggle");
    assert.deepEqual(await expanded(), ["false", "false"]);
    assert.equal(await page.getAttribute("#settings-toggle", "aria-controls"), "settings");
  }));

// The contrast of the focus ring against what lies right outside the
// control (or inside it, for a ring drawn within), by the WCAG formula.
function ring_contrast(page, selector) {
  return page.evaluate((selector) => {
    const element = document.activeElement;
    if (!element?.matches(selector)) return { error: `the focus is on ${element?.id || element?.className}` };
    const rgb = (colour) => {
      const probe = document.createElement("i");
      probe.style.color = colour;
      document.body.append(probe);
      const [r, g, b, a = 1] = getComputedStyle(probe).color.match(/[\d.]+/g).map(Number);
      probe.remove();
      return { r, g, b, a };
    };
    const luminance = ({ r, g, b }) => {
      const channel = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    };
    const style = getComputedStyle(element);
    const inside = parseFloat(style.outlineOffset) < 0;
    let behind = inside ? element : element.parentElement;
    while (behind && rgb(getComputedStyle(behind).backgroundColor).a === 0) behind = behind.parentElement;
    const background = rgb(behind ? getComputedStyle(behind).backgroundColor : "white");
    const ring = rgb(style.outlineColor);
    if (style.outlineStyle === "none" || parseFloat(style.outlineWidth) < 1 || ring.a < 1)
      return { error: `ring ${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor}` };
    const [light, dark] = [luminance(ring), luminance(background)].sort((a, b) => b - a);
    return { contrast: (light + 0.05) / (dark + 0.05) };
  }, selector);
}

for (const colorScheme of ["light", "dark"])
  test(`the focus ring stands out at least 3:1 wherever it is drawn (${colorScheme})`, () =>
    with_page(browser, { colorScheme }, async ({ page }) => {
      const cases = [
        // what, how the focus gets there, the focused element
        ["a tab", () => page.focus(".tab[data-tab='captions']").then(() => page.keyboard.press("ArrowRight")), ".tab"],
        ["the link box", () => page.focus("#link-input"), "#link-input"],
        ["an accent button", () => page.focus("#link-input").then(() => page.keyboard.press("Tab")), "#distill-btn"],
        ["an icon button", () => page.focus("#globe-toggle").then(() => page.keyboard.press("Tab")), "#settings-toggle"],
        ["a language in the globe menu", () => page.focus("#globe-toggle").then(() => page.keyboard.press("Enter")), ".globe-item"],
      ];
      for (const [what, focus, selector] of cases) {
        await focus();
        const seen = await ring_contrast(page, selector);
        assert.ok(seen.contrast >= 3, `${what}: ${JSON.stringify(seen)}`);
        await page.keyboard.press("Escape");
      }
    }));

test("the tab row stays on one line at 900 px in every language", () =>
  with_page(browser, {}, async ({ page }) => {
    for (const code of Object.keys(CATALOGS)) {
      await switch_language(page, code);
      const tops = await page.$$eval(".tab", (tabs) => tabs.map((tab) => Math.round(tab.getBoundingClientRect().top)));
      assert.equal(new Set(tops).size, 1, `${code}: ${tops}`);
    }
  }));
