// A failing start-up step shows its error and the page still comes up.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { count_timers } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

test("a config.json that is not JSON: get_config's error in the message line, and the sequence goes on", () =>
  with_page(browser, { files: { "config.json": "this is not JSON" }, locale: "fr-FR", init_script: count_timers }, async ({ host, page, problems }) => {
    const line = await page.evaluate(() => {
      const message = document.getElementById("captions-msg");
      return { text: message.textContent, look: [...message.classList] };
    });
    // In French, rendered from the keyed text, its first letter a capital.
    assert.match(line.text, /^La configuration n’est pas un JSON valide : /);
    assert.doesNotMatch(line.text, /\uE000|err\.config/);
    assert.ok(line.look.includes("msg-err"), `classes: ${line.look}`);
    const expected = await page.evaluate(async () => {
      const { error_text } = await import("/js/i18n.js");
      const { invoke } = await import("/js/invoke.js");
      return invoke("get_config").then(
        () => "no failure",
        (failure) => error_text(failure),
      );
    });
    assert.equal(line.text, expected[0].toUpperCase() + expected.slice(1));

    // get_ui_language failed too, so the page follows the browser.
    assert.equal(await page.evaluate(() => document.documentElement.lang), "fr");
    // The rest of start-up still runs: the page never waits for get_config's
    // answer, so the calls after it may finish before it.
    const later_calls = async () => {
      const { invocations } = await host.calls();
      return ["twin_install", "tour_due"].filter((later) => invocations.includes(later));
    };
    await until(async () => (await later_calls()).length === 2, "the calls after get_config");
    assert.deepEqual(await later_calls(), ["twin_install", "tour_due"]);
    // The three timers run all the same.
    await page.waitForFunction(() => window.timer_periods.length === 3);
    assert.deepEqual(await page.evaluate(() => window.timer_periods.sort()), [1000, 1000, 5000]);
    // The page still answers the user.
    await page.click(".tab[data-tab='history']");
    assert.equal(await page.$eval("#tab-history", (panel) => panel.hidden), false);
    assert.deepEqual(problems, []);
  }));
