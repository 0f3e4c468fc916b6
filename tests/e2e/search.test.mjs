// The history search: the count of hits in each language's plural forms,
// hits drawn as text only, and a hit opening its video at the right moment
// through a real note in a real vault.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const here = path.dirname(fileURLToPath(import.meta.url));
const catalog = async (code) => JSON.parse(await readFile(path.join(here, `../../src/i18n/${code}.json`), "utf8"));
// How the page sets an argument inside a right-to-left text.
const isolate = (text) => `\u2068${text}\u2069`;

const hit = (i) => ({
  note: `talk-${i}.md`,
  title: `Talk ${i}`,
  text: `the passage ${i} with tallow trees`,
  url: `https://www.youtube.com/watch?v=AAAAAAAAAA${i % 10}&t=${i}s`,
});

// Answers search_notes from `answer()` instead of the host, and records each
// query sent; every other command goes through.
function fake_search(answer, queries) {
  return (page) =>
    page.route("**/__test/invoke", (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== "search_notes") return route.continue();
      queries.push(body.args.query);
      const { status = 200, json } = answer();
      return route.fulfill({ status, contentType: status === 200 ? "application/json" : "text/plain", body: json });
    });
}

function search_state(page) {
  return page.evaluate(() => {
    const message = document.getElementById("search-msg");
    return {
      message: message.textContent,
      kind: [...message.classList].find((name) => name.startsWith("msg-")) ?? "",
      hits: [...document.querySelectorAll("#search-hits > li")].map((item) => ({
        classes: item.className,
        title: item.querySelector("p.hit-title")?.textContent,
        text: item.querySelector("p.hit-text")?.textContent,
        button: item.querySelector("button")?.textContent ?? null,
        button_title: item.querySelector("button")?.title ?? null,
      })),
    };
  });
}

// Searches for `query` (Enter in the field, or the button) and waits for the outcome.
async function search(page, query, { press_enter = true } = {}) {
  await page.click(".tab[data-tab='history']");
  await page.fill("#search-input", query);
  await page.evaluate(() => {
    document.getElementById("search-msg").textContent = "";
  });
  if (press_enter) await page.press("#search-input", "Enter");
  else await page.click("#search-btn");
  await until(async () => (await search_state(page)).message !== "", "the search message");
  return search_state(page);
}

test("the count of hits takes each language's plural form", async () => {
  const categories = {
    // hits -> [English, Arabic]
    1: ["one", "one"],
    2: ["other", "two"],
    3: ["other", "few"],
    11: ["other", "many"],
    100: ["other", "other"],
  };
  for (const [language, column] of [
    ["en", 0],
    ["ar", 1],
  ]) {
    const texts = await catalog(language);
    let count = 0;
    const queries = [];
    await with_page(
      browser,
      { locale: language, prepare_page: fake_search(() => ({ json: JSON.stringify(Array.from({ length: count }, (_, i) => hit(i))) }), queries) },
      async ({ page, problems }) => {
        for (const [hits, forms] of Object.entries(categories)) {
          count = Number(hits);
          const state = await search(page, "tallow trees");
          const template = texts[`search.count.${forms[column]}`];
          const n = isolate(hits);
          assert.equal(state.message, template.replace("{n}", n), `${language}, ${hits} hits`);
          assert.equal(state.kind, "msg-ok");
          assert.equal(state.hits.length, count);
          assert.deepEqual(
            state.hits.map((item) => item.title),
            Array.from({ length: count }, (_, i) => `Talk ${i}`),
            "in answer order",
          );
        }

        count = 0;
        const state = await search(page, "  tallow  trees ", { press_enter: false });
        const none = texts["search.none"].replace("{query}", isolate("tallow  trees"));
        assert.deepEqual([state.message, state.kind, state.hits], [none, "msg-info", []]);
        assert.equal(queries.at(-1), "tallow  trees", "the query is sent trimmed");
        assert.deepEqual(problems, []);
      },
    );
  }
});

test("an empty query sends nothing; a failed search shows its error and no hits", () => {
  let answer = { json: JSON.stringify([hit(1)]) };
  const queries = [];
  return with_page(browser, { prepare_page: fake_search(() => answer, queries) }, async ({ host, page }) => {
    let state = await search(page, "tallow");
    assert.equal(state.hits.length, 1);

    state = await search(page, "   ");
    assert.deepEqual([state.message, state.kind, state.hits], ["Type a word or two to find.", "msg-err", []]);
    assert.deepEqual(queries, ["tallow"]);
    assert.equal((await host.calls()).invocations.includes("search_notes"), false);

    answer = { status: 422, json: "\uE000" + JSON.stringify({ k: "err.app.failed", v: { error: "disk on fire" } }) };
    state = await search(page, "tallow");
    assert.deepEqual(
      [state.message, state.kind, state.hits],
      [`Something went wrong inside Tallowen: ${isolate("disk on fire")}`, "msg-err", []],
    );
  });
});

test("hits are text only: an empty title shows the file name, only a web link gets a button", () => {
  const hits = [
    { note: "a.md", title: '<img src=x onerror="window.__tallowen_xss=1">', text: "<b>bold</b> & more", url: "https://www.youtube.com/watch?v=AAAAAAAAAA1&t=5s" },
    { note: "caption file.md", title: "", text: "plain words", url: "" },
    { note: "odd.md", title: "Odd", text: "odd words", url: "file:///etc/passwd" },
  ];
  return with_page(
    browser,
    { prepare_page: fake_search(() => ({ json: JSON.stringify(hits) }), []) },
    async ({ page, problems }) => {
      const state = await search(page, "words");
      assert.deepEqual(state.hits, [
        {
          classes: "row-item search-hit",
          title: '<img src=x onerror="window.__tallowen_xss=1">',
          text: "<b>bold</b> & more",
          button: "Open at this moment",
          button_title: "Opens the video in your browser at the time this passage starts.",
        },
        { classes: "row-item search-hit", title: "caption file.md", text: "plain words", button: null, button_title: null },
        { classes: "row-item search-hit", title: "Odd", text: "odd words", button: null, button_title: null },
      ]);
      // An image let in would fail to load a moment later, and its handler
      // would run or the content policy would refuse it and say so. A slow
      // machine can only let that go unseen here, never fail a page that
      // keeps hits as text; the count of elements sees such an image anyway.
      await page.waitForTimeout(100);
      assert.equal(await page.$$eval("#search-hits img, #search-hits b", (found) => found.length), 0);
      assert.equal(await page.evaluate(() => window.__tallowen_xss), undefined);
      assert.deepEqual(problems, []);
    },
  );
});

test("a hit of a filed note opens its video at the moment of the passage", () =>
  with_page(
    browser,
    {
      prepare: async (host) => {
        assert.equal((await host.invoke("set_vault_dir", { vaultDir: path.join(host.home, "vault") }))?.error, undefined);
        assert.equal((await host.invoke("file_sample_note"))?.error, undefined);
      },
    },
    async ({ host, page }) => {
      const state = await search(page, "WHOLE job");
      assert.equal(state.message, `${isolate(1)} place in your notes. Open it to play the video from that moment.`);
      assert.equal(state.hits.length, 1);
      assert.match(state.hits[0].text, /A local model keeps the whole job on your computer\./);
      assert.equal(state.hits[0].button, "Open at this moment");

      await page.click("#search-hits .search-hit button");
      await until(async () => (await host.calls()).opened_urls.length > 0, "the opener");
      assert.deepEqual((await host.calls()).opened_urls, ["https://www.youtube.com/watch?v=dQ7wTn2LmRx&t=118s"]);
      // The line about the hits stays, so that the hits stay where they were.
      assert.equal((await search_state(page)).message, `${isolate(1)} place in your notes. Open it to play the video from that moment.`);

      // Nothing in the notes holds both words.
      const none = await search(page, "whole banana");
      assert.deepEqual([none.message, none.hits], [`Nothing in your Tallowen notes holds every word of "${isolate("whole banana")}".`, []]);
    },
  ));
