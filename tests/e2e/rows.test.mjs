// How queue rows read: long titles stay on one line inside the window, a
// network failure says what happened in the page's language, with the
// technical detail after it in its own direction, and the status line picks
// its countdown unit, its done form and its plural forms.

import assert from "node:assert/strict";
import path from "node:path";
import { after, before, test } from "node:test";
import { WINDOW, launch_browser, until, with_page } from "./harness.mjs";
import { CATALOGS, LONG_ARABIC_TITLE, LONG_LATIN_TITLE, pause_clock, switch_language } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

// Arabic last: the order check below reads the Arabic row.
const LANGUAGES = ["en", "es", "fr", "ar"];
const SRT = "1\n00:00:01,000 --> 00:00:03,000\nA caption line\n";

test("a long title stays on one line with an ellipsis, in both directions, and the page keeps its width", () =>
  with_page(browser, {}, async ({ host, page }) => {
    await host.invoke("set_vault_dir", { vaultDir: path.join(host.home, "vault") });
    for (const title of [LONG_LATIN_TITLE, LONG_ARABIC_TITLE])
      assert.equal((await host.invoke("file_transcript", { name: `${title}.srt`, text: SRT }))?.error, undefined);
    await page.click(".tab[data-tab='history']");
    await page.waitForSelector("#history > li:nth-child(2)");

    for (const code of ["en", "ar"]) {
      await switch_language(page, code);
      await page.waitForSelector("#history > li:nth-child(2)");
      const look = await page.evaluate(() => ({
        page_width: document.documentElement.scrollWidth,
        titles: [...document.querySelectorAll("#history .item-title")].map((title) => {
          const style = getComputedStyle(title);
          return {
            text: title.textContent,
            tooltip: title.title,
            direction: style.direction,
            ellipsis: style.textOverflow,
            one_line:
              title.getBoundingClientRect().height < 2 * (parseFloat(style.lineHeight) || 1.5 * parseFloat(style.fontSize)),
            cut: title.scrollWidth > title.clientWidth,
            inside_row: (() => {
              const row = title.closest("li").getBoundingClientRect();
              const own = title.getBoundingClientRect();
              return own.left >= row.left && own.right <= row.right;
            })(),
          };
        }),
      }));
      assert.ok(look.page_width <= WINDOW.width, `${code}: the page is ${look.page_width} px wide`);
      const by_title = Object.fromEntries(look.titles.map((title) => [title.text, title]));
      for (const [title, direction] of [
        [LONG_LATIN_TITLE, "ltr"],
        [LONG_ARABIC_TITLE, "rtl"],
      ]) {
        const shown = by_title[title];
        assert.ok(shown, `${code}: ${title}`);
        assert.deepEqual(
          { ...shown, text: undefined },
          { text: undefined, tooltip: title, direction, ellipsis: "ellipsis", one_line: true, cut: true, inside_row: true },
          `${code}: ${title.slice(0, 20)}`,
        );
      }
    }
  }));

test("a network failure reads in the page's language, the technical detail after it and in its own direction", () =>
  // Without the fake video site the host's video site refuses connections.
  with_page(browser, {}, async ({ page }) => {
    const url = "https://www.youtube.com/watch?v=AAAAAAAAAA1";
    await page.fill("#captions-input", url);
    await page.click("#captions-btn");
    const status = () => page.textContent("#captions-queue .item.waiting .item-status").catch(() => null);
    await until(async () => (await status()) !== null, "a waiting row");

    for (const code of LANGUAGES) {
      await switch_language(page, code);
      const catalog = CATALOGS[code];
      const shown = await status();
      const [refused] = catalog["err.net.refused"].split("{detail}");
      assert.ok(shown.includes(catalog["err.transcript.watch_page_fetch"]), `${code}: ${shown}`);
      assert.ok(shown.includes(refused), `${code}: ${shown}`);
      assert.ok(shown.includes(`error sending request for url (${url}): `), `${code}: ${shown}`);
      assert.ok(!shown.includes("\uE000") && !shown.includes("err."), `${code}: ${shown}`);
      assert.ok(shown.indexOf(refused) < shown.indexOf("error sending request"), `${code}: what happened comes first`);
    }

    // In Arabic the sentence runs right to left: on one line, the context
    // stands right of what happened, and that right of the Latin detail.
    const order = await page.evaluate(
      ({ context, refused }) => {
        const probe = document.createElement("p");
        probe.dir = "rtl";
        probe.style.cssText = "position:absolute;top:0;right:0;white-space:nowrap";
        probe.textContent = document.querySelector("#captions-queue .item.waiting .item-status").textContent;
        document.body.append(probe);
        const text = probe.firstChild;
        const box = (part) => {
          const range = document.createRange();
          const at = text.data.indexOf(part);
          range.setStart(text, at);
          range.setEnd(text, at + part.length);
          return range.getBoundingClientRect();
        };
        const boxes = { context: box(context), refused: box(refused), detail: box("error sending request") };
        probe.remove();
        return {
          context_right_of_refused: boxes.context.left >= boxes.refused.right - 1,
          refused_right_of_detail: boxes.refused.left >= boxes.detail.right - 1,
        };
      },
      { context: CATALOGS.ar["err.transcript.watch_page_fetch"], refused: CATALOGS.ar["err.net.refused"].split(".")[0] },
    );
    assert.deepEqual(order, { context_right_of_refused: true, refused_right_of_detail: true });
  }));

const keyed = (k, v) => `\uE000${JSON.stringify(v ? { k, v } : { k })}`;
// The bidirectional isolates an Arabic page puts around inserted values.
const without_isolates = (text) => text.replace(/[\u2066-\u2069]/g, "");

// The status lines of `items` in `code`, read with the page's clock stopped;
// a row's `in_ms` sets its next try that far from the page's now.
async function status_lines(page, code, items) {
  await switch_language(page, code);
  const lines = await page.evaluate(async (items) => {
    const { status_text } = await import("/js/queue.js");
    const now = Date.now();
    return items.map(({ in_ms, ...item }) =>
      status_text({ ...item, next_attempt_at: in_ms === undefined ? null : now + in_ms }),
    );
  }, items);
  return lines.map(without_isolates);
}

test("the status line: a countdown in seconds up to 60, whole minutes above; done via a fallback only when it names its fetcher; failed in every plural form", () =>
  with_page(browser, { clock: true }, async ({ page }) => {
    await pause_clock(page);

    // [milliseconds to the next try, the countdown shown]
    const countdowns = [
      [undefined, "0s"],
      [-5000, "0s"],
      [1, "1s"],
      [59001, "60s"],
      [60000, "60s"],
      [60001, "2 min"],
      [61000, "2 min"],
      [120000, "2 min"],
      [120001, "3 min"],
    ];
    assert.deepEqual(
      await status_lines(page, "en", countdowns.map(([in_ms]) => ({ status: "waiting", attempts: 1, in_ms }))),
      countdowns.map(([, when]) => `retrying in ${when}, attempt 1 of 5: no reason given`),
    );

    const NOTE = "/home/you/Vault/Clips/talk-captions.md";
    const EXTENSION = keyed("fetch.by_extension");
    const BECAUSE = keyed("fetch.direct_because", { reason: keyed("err.bridge.no_answer") });
    // [fell_back, fetched_by, the line]
    const done = [
      [true, EXTENSION, "Saved to Clips: talk-captions.md (captions via browser extension)"],
      [true, BECAUSE, "Saved to Clips: talk-captions.md (captions via this app, directly: the browser extension did not answer in time)"],
      [true, null, "Saved to Clips: talk-captions.md"],
      [false, EXTENSION, "Saved to Clips: talk-captions.md"],
      [false, null, "Saved to Clips: talk-captions.md"],
    ];
    assert.deepEqual(
      await status_lines(
        page,
        "en",
        done.map(([fell_back, fetched_by]) => ({ status: "done", note_path: NOTE, fell_back, fetched_by })),
      ),
      done.map(([, , line]) => line),
    );

    const failed = (attempts) => ({ status: "failed", attempts, last_error: "site gone" });
    assert.deepEqual(await status_lines(page, "en", [0, 1, 2, 11].map(failed)), [
      "failed after 0 tries: site gone",
      "failed after 1 try: site gone",
      "failed after 2 tries: site gone",
      "failed after 11 tries: site gone",
    ]);
    // Arabic has six forms: few for 3 to 10 and many for 11 to 99 within
    // every hundred, other for the rest of the hundreds.
    const arabic = [
      [0, "zero"],
      [1, "one"],
      [2, "two"],
      [3, "few"],
      [10, "few"],
      [11, "many"],
      [99, "many"],
      [100, "other"],
      [102, "other"],
      [103, "few"],
      [111, "many"],
    ];
    assert.deepEqual(
      await status_lines(page, "ar", arabic.map(([n]) => failed(n))),
      arabic.map(([n, form]) => CATALOGS.ar[`status.failed.${form}`].replace("{n}", n).replace("{reason}", "site gone")),
    );
    const [via] = await status_lines(page, "ar", [{ status: "done", note_path: NOTE, fell_back: true, fetched_by: EXTENSION }]);
    assert.equal(
      via,
      CATALOGS.ar["status.done_via"]
        .replace("{folder}", "Clips")
        .replace("{name}", "talk-captions.md")
        .replace("{by}", CATALOGS.ar["fetch.by_extension"]),
    );
  }));
