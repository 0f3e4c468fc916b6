// A failing start-up step shows its error and the page still comes up.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, with_page } from "./harness.mjs";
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
    // Everything after get_config still ran.
    const { invocations } = await host.calls();
    const after_config = invocations.slice(invocations.indexOf("get_config") + 1);
    for (const later of ["twin_install", "tour_due"]) assert.ok(after_config.includes(later), `${later} ran after get_config`);
    // The three timers run all the same.
    await page.waitForFunction(() => window.timer_periods.length === 3);
    assert.deepEqual(await page.evaluate(() => window.timer_periods.sort()), [1000, 1000, 5000]);
    // The page still answers the user.
    await page.click(".tab[data-tab='history']");
    assert.equal(await page.$eval("#tab-history", (panel) => panel.hidden), false);
    assert.deepEqual(problems, []);
  }));
