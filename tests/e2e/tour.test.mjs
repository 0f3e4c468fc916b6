// The guided tour: its eight steps forwards and back, every way to end it
// (each remembered, so a new start does not offer it again), Show the tour
// again, a language change on the way, and where the bubble hangs.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, page_started, until, with_page } from "./harness.mjs";
import { CATALOGS, switch_language } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

// [panel shown, element pointed at, text key], step by step.
const STEPS = [
  ["captions", "#captions-form", "tour.captions"],
  ["captions", "#captions-queue", "tour.drop"],
  ["distill", ".tab[data-tab='distill']", "tour.distill"],
  ["history", "#search-form", "tour.find"],
  ["fetcher", ".tab[data-tab='fetcher']", "tour.fetcher"],
  ["keys", ".tab[data-tab='keys']", "tour.keys"],
  ["captions", "#settings-toggle", "tour.settings"],
  ["captions", "#help-toggle", "tour.help"],
];

// The tour as the user sees it; `target` is the selector of the step's
// element when exactly that one element is marked.
const tour = (page, selector) =>
  page.evaluate((selector) => {
    const bubble = document.getElementById("tour");
    const marked = [...document.querySelectorAll(".tour-target")];
    const target = selector ? document.querySelector(selector) : null;
    const box = bubble.getBoundingClientRect();
    const aim = target?.getBoundingClientRect();
    return {
      shown: !bubble.hidden,
      panel: document.querySelector(".panel:not([hidden])").dataset.panel,
      target: marked.length === 1 && marked[0] === target ? selector : marked.length,
      step: document.getElementById("tour-step").textContent,
      text: document.getElementById("tour-text").textContent,
      back: !document.getElementById("tour-back").hidden,
      next: document.getElementById("tour-next").textContent,
      focus: document.activeElement?.id,
      // The bubble hangs 12 px under its target, its arrow under the
      // target's centre, both to the pixel.
      below: aim ? Math.round(box.top - aim.bottom) || 0 : null,
      aimed: aim ? Math.round(box.left + parseFloat(bubble.style.getPropertyValue("--arrow")) - (aim.left + aim.width / 2)) || 0 : null,
    };
  }, selector);

const ended = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById("tour").hidden,
    marked: document.querySelectorAll(".tour-target").length,
    panel: document.querySelector(".panel:not([hidden])").dataset.panel,
  }));
const count = async (host, name) => (await host.calls()).invocations.filter((called) => called === name).length;

async function expect_step(page, index, language = "en") {
  const [panel, target, key] = STEPS[index];
  const isolate = (text) => `\u2068${text}\u2069`;
  const catalog = CATALOGS[language];
  assert.deepEqual(await tour(page, target), {
    shown: true,
    panel,
    target,
    step: catalog["tour.step"].replace("{n}", isolate(index + 1)).replace("{total}", isolate(8)),
    text: catalog[key],
    back: index > 0,
    next: catalog[index === 7 ? "tour.done" : "tour.next"],
    focus: "tour-next",
    below: 12,
    aimed: 0,
  }, `step ${index + 1}`);
}

// Ended, remembered by the back end, and not offered again by a new start.
async function expect_ended_for_good(host, page) {
  assert.deepEqual(await ended(page), { shown: false, marked: 0, panel: "captions" });
  await until(async () => (await count(host, "tour_seen")) === 1, "tour_seen");
  const due_before = await count(host, "tour_due");
  assert.equal(await host.invoke("tour_due"), false);
  await page.reload();
  await until(async () => (await count(host, "tour_due")) === due_before + 2, "the start-up after the reload");
  await page_started(page);
  assert.equal((await ended(page)).shown, false, "the tour came back after a reload");
}

test("a first start walks through all eight steps, and Done ends the tour for good", () =>
  with_page(browser, { tour: true }, async ({ host, page, problems }) => {
    await page.waitForSelector("#tour:not([hidden])");
    for (let index = 0; index < STEPS.length; index += 1) {
      await expect_step(page, index);
      await page.click("#tour-next");
    }
    await expect_ended_for_good(host, page);
    assert.deepEqual(problems, []);
  }));

test("Back returns a step; Skip and Escape end the tour from the middle, for good", async () => {
  // [steps forward before the tour is left, how it is left]
  const cases = [
    [2, async (page) => page.click("#tour-skip")],
    // From the search step, with the focus in the search field: the tour
    // holds no focus.
    [
      3,
      async (page) => {
        await page.click("#search-input");
        await page.keyboard.press("Escape");
      },
    ],
  ];
  for (const [forward, leave] of cases) {
    await with_page(browser, { tour: true }, async ({ host, page }) => {
      await page.waitForSelector("#tour:not([hidden])");
      for (let step = 0; step < forward; step += 1) await page.click("#tour-next");
      await page.click("#tour-back");
      await expect_step(page, forward - 1);
      await page.click("#tour-next");
      await expect_step(page, forward);
      await leave(page);
      await expect_ended_for_good(host, page);
    });
  }
});

test("Show the tour again starts at step 1, and a language change redraws the step where it is", () =>
  with_page(browser, {}, async ({ host, page }) => {
    assert.equal((await ended(page)).shown, false, "a tour seen before is not offered");
    await page.click("#help-toggle");
    await page.click("#tour-again");
    await expect_step(page, 0);
    await page.click("#tour-next");
    await page.click("#tour-next");
    await switch_language(page, "ar");
    await expect_step(page, 2, "ar");
    await switch_language(page, "en");
    await expect_step(page, 2);
    await page.keyboard.press("Escape");
    assert.deepEqual(await ended(page), { shown: false, marked: 0, panel: "captions" });
    await until(async () => (await count(host, "tour_seen")) === 1, "tour_seen");
  }));

const bubble = (page) =>
  page.evaluate(() => {
    const element = document.getElementById("tour");
    const box = element.getBoundingClientRect();
    return {
      viewport: document.documentElement.clientWidth,
      left: box.left,
      width: box.width,
      arrow: parseFloat(getComputedStyle(element, "::before").left) + 8,
    };
  });

test("on a narrow window the bubble keeps 12 px from the edges, and its arrow 16 px inside the bubble", () =>
  with_page(browser, { tour: true }, async ({ page }) => {
    await page.waitForSelector("#tour:not([hidden])");
    assert.equal((await bubble(page)).width, 340);

    await page.setViewportSize({ width: 340, height: 600 });
    await until(async () => (await bubble(page)).width < 340, "the bubble to follow the window");
    const narrow = await bubble(page);
    assert.deepEqual([narrow.left, narrow.width], [12, narrow.viewport - 24]);

    // A target at either edge of the window: the arrow stops 16 px inside.
    for (const [edge, arrow] of [
      ["left", 16],
      ["right", narrow.width - 16],
    ]) {
      await page.evaluate((edge) => {
        const form = document.getElementById("captions-form");
        form.style.cssText = `position: fixed; top: 120px; ${edge}: 0; width: 8px`;
        window.dispatchEvent(new Event("resize"));
      }, edge);
      assert.deepEqual(await bubble(page), { ...narrow, arrow }, edge);
    }
  }));
