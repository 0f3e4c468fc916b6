// Tabs and the settings and help panels: one panel at a time, and the two
// side panels toggle back to the tab the user came from.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, with_page } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

function panel_state(page) {
  return page.evaluate(() => ({
    shown: [...document.querySelectorAll(".panel")].filter((panel) => !panel.hidden).map((panel) => panel.dataset.panel),
    active_tabs: [...document.querySelectorAll(".tab.active")].map((tab) => tab.dataset.tab),
    selected_tabs: [...document.querySelectorAll(".tab[aria-selected='true']")].map((tab) => tab.dataset.tab),
    settings_active: document.getElementById("settings-toggle").classList.contains("active"),
    help_active: document.getElementById("help-toggle").classList.contains("active"),
  }));
}

test("each tab shows its own panel alone and marks itself", () =>
  with_page(browser, {}, async ({ page }) => {
    for (const name of ["distill", "history", "fetcher", "keys", "captions"]) {
      await page.click(`.tab[data-tab="${name}"]`);
      assert.deepEqual(await panel_state(page), {
        shown: [name],
        active_tabs: [name],
        selected_tabs: [name],
        settings_active: false,
        help_active: false,
      });
    }
  }));

test("settings and help toggle back to the last tab, never to each other", () =>
  with_page(browser, {}, async ({ page }) => {
    const steps = [
      // [click, panel shown, settings button active, help button active]
      [".tab[data-tab='history']", "history", false, false],
      ["#settings-toggle", "settings", true, false],
      ["#settings-toggle", "history", false, false],
      ["#settings-toggle", "settings", true, false],
      ["#help-toggle", "help", false, true],
      ["#help-toggle", "history", false, false],
      ["#help-toggle", "help", false, true],
      [".tab[data-tab='keys']", "keys", false, false],
      ["#help-toggle", "help", false, true],
      ["#help-toggle", "keys", false, false],
    ];
    for (const [target, shown, settings_active, help_active] of steps) {
      await page.click(target);
      const state = await panel_state(page);
      assert.deepEqual(
        [state.shown, state.settings_active, state.help_active],
        [[shown], settings_active, help_active],
        `after clicking ${target}`,
      );
      // While a side panel shows, no tab is active.
      assert.deepEqual(state.active_tabs, shown === "settings" || shown === "help" ? [] : [shown]);
    }
  }));

test("the tabs take the smaller size in a narrow window", () =>
  with_page(browser, {}, async ({ page }) => {
    const size = () => page.$eval(".tab", (tab) => getComputedStyle(tab).fontSize);
    assert.equal(await size(), "16.1px");
    await page.setViewportSize({ width: 700, height: 600 });
    assert.equal(await size(), "14px");
  }));
