// The card that warns of the other kind of copy: worded for the copy that
// runs, shown over whatever panel is open, and gone for good after Keep both.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, page_started, until, with_page } from "./harness.mjs";
import { CATALOGS, route_command, switch_language } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const card = (page) =>
  page.evaluate(() => {
    const element = document.getElementById("twin-card");
    const style = getComputedStyle(element);
    return {
      shown: !element.hidden && element.offsetHeight > 0,
      text: document.getElementById("twin-text").textContent,
      buttons: [...element.querySelectorAll("button")].map((button) => button.textContent),
      // The coloured edge, at the start of the line: [left, right] widths.
      edge: [style.borderLeftWidth, style.borderRightWidth],
    };
  });
const version_lines = (page) => page.$eval("#app-version", (line) => line.innerText.split("\n"));

test("the card is worded for the copy that runs, and shows only when the other kind is installed", async () => {
  // [twin_install answer, or "fails", the card's text key or null for no card]
  const cases = [
    [{ this: "store", other_installed: true }, "twin.body_store"],
    [{ this: "direct", other_installed: true }, "twin.body_direct"],
    [{ this: "store", other_installed: false }, null],
    [{ this: "direct", other_installed: false }, null],
    [{ this: "other", other_installed: false }, null],
    ["fails", null],
  ];
  // A probe that cannot finish, or a failed call, is answered by the test.
  const answered = (answer) => (route) =>
    answer === "fails"
      ? route.fulfill({ status: 422, contentType: "text/plain", body: "the probe stopped" })
      : route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
  for (const [answer, key] of cases) {
    const options =
      answer === "fails" || answer.this === "other"
        ? { prepare_page: (page) => route_command(page, "twin_install", answered(answer)) }
        : { prepare: (host) => host.twin(answer) };
    await with_page(browser, options, async ({ page }) => {
      const what = JSON.stringify(answer);
      // Start-up, which the page has finished, paints the card or not.
      if (!key) {
        assert.equal((await card(page)).shown, false, what);
        return;
      }
      await until(async () => (await card(page)).shown, `the card for ${what}`);
      assert.deepEqual(await card(page), {
        shown: true,
        text: CATALOGS.en[key],
        buttons: ["Open Installed apps", "Keep both"],
        edge: ["3px", "0px"],
      });
      // Over every panel, and in the page's language with its edge at the
      // start of an Arabic line.
      await page.click(".tab[data-tab='keys']");
      assert.equal((await card(page)).shown, true);
      await switch_language(page, "ar");
      assert.deepEqual(await card(page), {
        shown: true,
        text: CATALOGS.ar[key],
        buttons: [CATALOGS.ar["twin.open"], CATALOGS.ar["twin.dismiss"]],
        edge: ["0px", "3px"],
      });
    });
  }
});

test("Open Installed apps asks the desktop, and Keep both hides the card for good", () =>
  with_page(browser, { prepare: (host) => host.twin({ this: "direct", other_installed: true }) }, async ({ host, page }) => {
    await until(async () => (await card(page)).shown, "the card");
    await page.click("#twin-open");
    await until(async () => (await host.calls()).invocations.includes("open_installed_apps"), "open_installed_apps");
    assert.equal((await card(page)).shown, true, "opening the apps keeps the card");

    await page.click("#twin-dismiss");
    assert.equal((await card(page)).shown, false);
    assert.equal(await page.evaluate(() => localStorage.getItem("tallowen.twin-dismissed")), "1");
    // A repaint does not bring it back, nor does the next start.
    await switch_language(page, "fr");
    assert.equal((await card(page)).shown, false);
    await page.reload();
    await until(async () => (await host.calls()).invocations.filter((name) => name === "twin_install").length === 2, "the new start");
    await page_started(page);
    assert.equal((await card(page)).shown, false);
    // The version line still says which copy this is.
    await page.click("#settings-toggle");
    await until(async () => (await version_lines(page)).length === 2, "the version line");
    assert.equal((await version_lines(page))[1], CATALOGS.fr["twin.this_direct"]);
  }));
