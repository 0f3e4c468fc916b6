// The help panel: its sections, every provider's model notes under the dated
// line (also when the date cannot be read), and the rate section, offered
// only where the back end names a store page.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { CATALOGS, route_command, switch_language, filled } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const KEYED = "\uE000";
const ISOLATE = (text) => `\u2068${text}\u2069`;

// The text of a catalogue value: plain, or a keyed text without arguments.
const read = (value, language) => (value.startsWith(KEYED) ? CATALOGS[language][JSON.parse(value.slice(1)).k] : value);

const help = (page) =>
  page.evaluate(() => ({
    shown: !document.getElementById("help").hidden,
    title: document.querySelector("#help h2").textContent,
    again: document.getElementById("tour-again").textContent,
    sections: [...document.querySelectorAll("#help .help-section")]
      .filter((section) => !section.hidden)
      .map((section) => [section.querySelector("summary").textContent, section.open]),
    as_of: document.getElementById("help-as-of").textContent,
    providers: [...document.querySelectorAll("#help-providers > .help-provider")].map((block) => ({
      heading: block.querySelector("h3").textContent,
      models: [...block.querySelectorAll("dl.model-help > dt")].map((term) => [
        term.textContent,
        term.nextElementSibling.textContent,
      ]),
      note: block.querySelector("dl + p.muted").textContent,
    })),
  }));

// The panel as the catalogue answer and the catalogs say it reads.
function expected_providers(catalogue, language) {
  return catalogue.map((entry) => ({
    heading: read(entry.label, language),
    models: entry.model_help.map((model) => [read(model.id, language), read(model.what, language)]),
    note: read(entry.model_note, language),
  }));
}

test("help lists its sections and, under the dated line, every provider's model notes, in the page's language", () =>
  with_page(browser, {}, async ({ host, page, problems }) => {
    const catalogue = await host.invoke("provider_catalogue");
    await page.click("#help-toggle");
    await until(async () => (await help(page)).as_of !== "", "the dated line");

    const en = CATALOGS.en;
    const shown = await help(page);
    assert.deepEqual(shown.sections, [
      [en["help.what.title"], false],
      [en["help.providers.title"], true],
      [en["help.choose.title"], false],
      [en["help.several.title"], false],
      [en["help.vault.title"], false],
      [en["help.fetcher.title"], false],
      [en["help.fails.title"], false],
    ]);
    assert.deepEqual([shown.title, shown.again], ["Help", "Show the tour again"]);
    assert.equal(shown.as_of, filled`Model notes checked against each provider's own documentation on ${"2026-09-08"}.`);
    assert.equal(shown.providers.length, 9);
    assert.deepEqual(shown.providers, expected_providers(catalogue, "en"));
    assert.equal(shown.providers[8].heading, "This computer (local model)");
    assert.ok(
      shown.providers.every((block) => block.note !== "" && block.models.length > 0),
      "a provider without its notes",
    );
    assert.deepEqual(
      await page.$$eval("#help .help-section ol li", (items) => items.map((item) => item.textContent)),
      ["help.choose.l1", "help.choose.l2", "help.choose.l3", "help.choose.l4"].map((key) => en[key]),
    );

    // A language change while help shows paints it again.
    await switch_language(page, "ar");
    await until(async () => (await help(page)).providers[0].note === read(catalogue[0].model_note, "ar"), "Arabic notes");
    const arabic = await help(page);
    assert.equal(arabic.as_of, CATALOGS.ar["help.as_of"].replace("{date}", ISOLATE("2026-09-08")));
    assert.deepEqual(arabic.providers, expected_providers(catalogue, "ar"));
    assert.equal(arabic.sections[0][0], CATALOGS.ar["help.what.title"]);
    assert.deepEqual(problems, []);
  }));

test("a date that cannot be read shows its error on the dated line, and the notes still show", () =>
  with_page(
    browser,
    {
      prepare_page: (page) =>
        route_command(page, "help_as_of", (route) =>
          route.fulfill({ status: 422, contentType: "text/plain", body: `${KEYED}{"k":"err.app.not_ready"}` }),
        ),
    },
    async ({ host, page }) => {
      const catalogue = await host.invoke("provider_catalogue");
      await page.click("#help-toggle");
      await until(async () => (await help(page)).as_of !== "", "the dated line");
      const shown = await help(page);
      assert.equal(shown.as_of, "This part of Tallowen is not ready yet.");
      assert.deepEqual(shown.providers, expected_providers(catalogue, "en"));
    },
  ));

const rate = (page) =>
  page.evaluate(() => ({
    hidden: document.getElementById("help-rate").hidden,
    message: document.getElementById("rate-msg").textContent,
    look: document.getElementById("rate-msg").className,
  }));

test("the rate section shows only for a copy with a store page, and says why opening it failed", async () => {
  // [review_page answer (undefined: the host's own), rate section hidden]
  const cases = [
    [undefined, true],
    [null, true],
    ["", true],
    ["https://store.example/tallowen/reviews", false],
  ];
  for (const [answer, hidden] of cases) {
    const prepare_page = async (page) => {
      if (answer !== undefined)
        await route_command(page, "review_page", (route) =>
          route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) }),
        );
      await route_command(page, "open_review_page", (route) =>
        route.fulfill({ status: 422, contentType: "text/plain", body: "this copy has no store page" }),
      );
    };
    await with_page(browser, { prepare_page }, async ({ page }) => {
      await page.click("#help-toggle");
      assert.equal((await rate(page)).hidden, hidden, JSON.stringify(answer));
      if (hidden) return;
      await page.click("#help-rate summary");
      await page.click("#rate-tallowen");
      await until(async () => (await rate(page)).message !== "", "the rate message");
      assert.deepEqual(await rate(page), { hidden: false, message: "This copy has no store page", look: "muted msg msg-err" });
    });
  }
});
