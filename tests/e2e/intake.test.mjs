// What the user typed or opened is never dropped: a second link typed while
// a submit runs, a caption file whose re-filing failed, files opened while
// the page was already taking opened files.

import assert from "node:assert/strict";
import { readFile, readdir } from "node:fs/promises";
import path from "node:path";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";
import { drop, filled, gate, route_command } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const link = (id) => `https://www.youtube.com/watch?v=${id}`;
const SRT = "1\n00:00:01,000 --> 00:00:03,000\nA caption line\n\n2\n00:00:04,000 --> 00:00:06,000\nand a second one\n";

async function with_vault(host) {
  const vault = path.join(host.home, "vault");
  assert.equal((await host.invoke("set_vault_dir", { vaultDir: vault }))?.error, undefined);
  return vault;
}

const notes_in = async (vault) => (await readdir(vault).catch(() => [])).filter((name) => name.endsWith(".md"));
const draft = (page, key) => page.evaluate((key) => localStorage.getItem(key), key);
const idle = (page, button) =>
  page.waitForFunction((id) => !document.getElementById(id).classList.contains("busy"), button);

test("a link typed while the captions submit runs stays in the box, with its draft", () =>
  with_page(browser, {}, async ({ host, page }) => {
    const held = gate();
    const sent = [];
    await route_command(page, "enqueue_captions", async (route, args) => {
      sent.push(args.url);
      await held.opened;
      await route.fallback();
    });
    await page.fill("#captions-input", link("AAAAAAAAAA1"));
    await page.click("#captions-btn");
    await until(() => sent.length === 1, "the submit in flight");
    await page.fill("#captions-input", link("BBBBBBBBBB2"));
    held.open();
    await idle(page, "captions-btn");

    assert.deepEqual(sent, [link("AAAAAAAAAA1")]);
    assert.equal(await page.inputValue("#captions-input"), link("BBBBBBBBBB2"));
    assert.equal(await draft(page, "tallowen.captions-draft"), link("BBBBBBBBBB2"));
    // Nothing typed meanwhile: the box and its draft are emptied.
    await page.click("#captions-btn");
    await idle(page, "captions-btn");
    assert.deepEqual(sent, [link("AAAAAAAAAA1"), link("BBBBBBBBBB2")]);
    assert.equal(await page.inputValue("#captions-input"), "");
    assert.equal(await draft(page, "tallowen.captions-draft"), null);
  }));

test("File again after a failed re-filing files the caption file again, never the link box", () =>
  with_page(browser, {}, async ({ host, page }) => {
    const vault = await with_vault(host);
    const message = () => page.textContent("#captions-msg");
    await drop(page, [["talk.srt", SRT]]);
    await until(async () => (await message()).startsWith("Filed "), "the first filing");
    await page.fill("#captions-input", "a draft of something else");

    await drop(page, [["talk.srt", SRT]]);
    await page.waitForSelector("#filed-card-captions:not([hidden])");

    let refused = 0;
    await route_command(page, "file_transcript", async (route) => {
      if (refused > 0) return route.fallback();
      refused += 1;
      const error = "\uE000" + JSON.stringify({ k: "err.notes.write", v: { error: "disk full" } });
      return route.fulfill({ status: 422, contentType: "text/plain; charset=utf-8", body: error });
    });
    const again = "#filed-card-captions .filed-again";
    await page.click(again);
    await until(async () => (await message()) === filled`Cannot write note: ${"disk full"}`, "the failure shown");
    assert.equal(await page.$eval(again, (button) => button.classList.contains("err")), true);
    assert.equal(await page.isVisible("#filed-card-captions"), true);

    await page.click(again);
    await until(async () => (await message()).startsWith("Filed "), "the second try filed");
    assert.equal(await page.isVisible("#filed-card-captions"), false);
    assert.equal((await notes_in(vault)).length, 2);
    assert.equal(await page.inputValue("#captions-input"), "a draft of something else");
    assert.ok(!(await host.calls()).invocations.includes("enqueue_captions"), "the link box was not submitted");

    // No skip was armed: the next drop of the same file asks again.
    await drop(page, [["talk.srt", SRT]]);
    await page.waitForSelector("#filed-card-captions:not([hidden])");
    assert.equal((await notes_in(vault)).length, 2);
  }));

test("a dropped caption file saved as UTF-16 is filed with its words", () =>
  with_page(browser, {}, async ({ host, page }) => {
    const vault = await with_vault(host);
    const text = SRT.replace("A caption line", "Café 🌱 line");
    const units = [...text].flatMap((c) => {
      const code = c.codePointAt(0);
      return code < 0x10000 ? [code] : [0xd800 + ((code - 0x10000) >> 10), 0xdc00 + ((code - 0x10000) & 0x3ff)];
    });
    const little = [0xff, 0xfe, ...units.flatMap((unit) => [unit & 0xff, unit >> 8])];
    const big = [0xfe, 0xff, ...units.flatMap((unit) => [unit >> 8, unit & 0xff])];
    const message = () => page.textContent("#captions-msg");

    for (const [stem, bytes] of [["little", little], ["big", big]]) {
      await drop(page, [[`${stem}.srt`, bytes]]);
      const filed = async () => (await message()).startsWith("Filed ") && (await message()).includes(stem);
      await until(filed, `${stem}.srt filed`);
      const [note] = (await notes_in(vault)).filter((file) => file.includes(stem));
      const body = await readFile(path.join(vault, note), "utf8");
      assert.ok(body.includes("0:01 Café 🌱 line and a second one\n"), `${stem}.srt: ${body}`);
    }
  }));

test("files opened while a take is in flight are taken once it answers", () =>
  with_page(browser, {}, async ({ host, page }) => {
    const vault = await with_vault(host);
    // The first take answers "nothing" late, after the files came: the way a
    // "files-opened" overtakes an answer that the back end had already sent.
    const held = gate();
    const answers = [[], [{ name: "opened.srt", text: SRT, readable: true }]];
    let takes = 0;
    await route_command(page, "take_opened_files", async (route) => {
      const answer = answers[takes] ?? [];
      takes += 1;
      if (takes === 1) await held.opened;
      await route.fulfill({ contentType: "application/json", body: JSON.stringify(answer) });
    });
    await page.evaluate(async () => {
      const { take_opened_loop } = await import("/js/queue.js");
      window.taking = take_opened_loop();
    });
    await until(() => takes === 1, "the take in flight");

    await page.evaluate(async () => {
      const { listen } = await import("/js/invoke.js");
      window.files_opened_seen = new Promise((resolve) => listen("files-opened", resolve));
    });
    await until(async () => (await host.calls()).event_subscribers > 0, "the page listening to events");
    await host.emit("files-opened", null);
    await page.evaluate(() => window.files_opened_seen);
    held.open();

    // Taken again after the event, and once more until nothing was left.
    await until(() => takes === 3, "the takes after the event");
    const filed = await notes_in(vault);
    assert.equal(filed.length, 1);
    await until(
      async () => (await page.textContent("#captions-msg")) === filled`Filed ${filed[0]}. It is in your notes folder.`,
      "the opened file filed",
    );
    // Once the loop has ended, every take it made has been answered.
    await page.evaluate(() => window.taking);
    assert.equal(takes, 3);
  }));
