// Escape closes what is open on top of the page (the settings and help
// panels, the consent card, the already-filed cards) and gives the focus
// back to what opened it.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, with_page } from "./harness.mjs";
import { CATALOGS, route_command } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const LINK = "https://www.youtube.com/watch?v=FFFFFFFFFF6";

const view = (page) =>
  page.evaluate(() => ({
    shown: [...document.querySelectorAll(".panel")].filter((panel) => !panel.hidden).map((panel) => panel.dataset.panel),
    focused: document.activeElement.id || document.activeElement.className,
    cards: [...document.querySelectorAll(".card[role='alertdialog']")].filter((card) => !card.hidden).map((card) => card.id),
  }));

test("Escape closes settings and help, back to the tab, the focus on what opened them; the globe menu takes its own", () =>
  with_page(browser, {}, async ({ page }) => {
    await page.click(".tab[data-tab='distill']");
    // From the keyboard, from a click, and from the warning's link.
    await page.focus("#settings-toggle");
    await page.keyboard.press("Enter");
    assert.deepEqual((await view(page)).shown, ["settings"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await view(page), { shown: ["distill"], focused: "settings-toggle", cards: [] });

    await page.click("#help-toggle");
    await page.keyboard.press("Escape");
    assert.deepEqual(await view(page), { shown: ["distill"], focused: "help-toggle", cards: [] });

    await page.click("#tab-distill .go-settings");
    await page.focus("#vault-dir");
    await page.keyboard.press("Escape");
    const back = await view(page);
    assert.deepEqual([back.shown, back.focused], [["distill"], "link go-settings"]);
    assert.equal(await page.evaluate(() => document.activeElement.closest(".panel").dataset.panel), "distill");

    await page.click("#settings-toggle");
    await page.click("#globe-toggle");
    await page.keyboard.press("Escape");
    assert.deepEqual([(await view(page)).shown, (await view(page)).focused], [["settings"], "globe-toggle"]);
    await page.keyboard.press("Escape");
    assert.deepEqual((await view(page)).shown, ["distill"]);
  }));

test("Escape cancels the consent card as Cancel does, the focus back where the link was sent from", () =>
  with_page(browser, {}, async ({ host, page }) => {
    await page.click(".tab[data-tab='distill']");
    await page.waitForFunction(() => document.getElementById("model").value !== "");
    await page.fill("#link-input", LINK);
    for (const [send, focused] of [
      [() => page.press("#link-input", "Enter"), "link-input"],
      [() => page.click("#distill-btn"), "distill-btn"],
    ]) {
      await send();
      await page.waitForSelector("#consent-card:not([hidden])");
      assert.equal((await view(page)).focused, "consent-cancel");
      await page.keyboard.press("Escape");
      assert.deepEqual(await view(page), { shown: ["distill"], focused, cards: [] });
      assert.equal(await page.textContent("#capture-msg"), CATALOGS.en["consent.cancelled"]);
      assert.equal(await page.inputValue("#link-input"), LINK);
    }
    assert.equal(await host.invoke("consent_needed", { provider: "anthropic" }), true);
  }));

test("Escape closes an already-filed card, which is described by its body, the focus back where the link was sent from", () =>
  with_page(
    browser,
    {
      prepare_page: (page) =>
        route_command(page, "filed_note", (route) =>
          route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify("2026-01-01-talk-captions.md") }),
        ),
    },
    async ({ host, page }) => {
      await page.fill("#captions-input", LINK);
      for (const [send, focused] of [
        [() => page.press("#captions-input", "Enter"), "captions-input"],
        [() => page.click("#captions-btn"), "captions-btn"],
      ]) {
        await send();
        await page.waitForSelector("#filed-card-captions:not([hidden])");
        assert.equal((await view(page)).focused, "filed-open");
        const described = await page.$eval("#filed-card-captions", (card) =>
          document.getElementById(card.getAttribute("aria-describedby"))?.textContent,
        );
        assert.equal(described, CATALOGS.en["filed.body"]);
        await page.keyboard.press("Escape");
        assert.deepEqual(await view(page), { shown: ["captions"], focused, cards: [] });
      }
      assert.equal((await host.calls()).invocations.includes("enqueue_captions"), false);
    },
  ));
