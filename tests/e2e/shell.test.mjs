// The shell's helpers in the page: the busy-button wrapper and message lines.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, with_page } from "./harness.mjs";
import { pause_clock, filled } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

test("run_busy: one run at a time, a mark that keeps the size, then ✓ or ✕ for 1.6 s", () =>
  with_page(browser, { clock: true }, async ({ page }) => {
    // The mark's timer runs on the page's clock, which moves only when told.
    await pause_clock(page);
    await page.evaluate(async () => {
      const shell = await import("/js/shell.js");
      const panel = document.getElementById("tab-captions");
      const button = document.createElement("button");
      button.id = "probe-btn";
      button.textContent = "Queue it";
      panel.append(button);
      const message = document.getElementById("captions-msg");
      shell.show_message(message, "old text", "info");
      window.probe = { runs: 0, width: button.getBoundingClientRect().width };
      window.release = null;
      const action = () =>
        new Promise((resolve, reject) => {
          window.probe.runs += 1;
          window.release = { resolve, reject };
        });
      window.press = () => shell.run_busy(button, action, message);
    });
    const state = () =>
      page.evaluate(() => {
        const button = document.getElementById("probe-btn");
        const message = document.getElementById("captions-msg");
        return {
          classes: [...button.classList].sort(),
          disabled: button.disabled,
          same_width: Math.abs(button.getBoundingClientRect().width - window.probe.width) < 0.5,
          label_colour: getComputedStyle(button).color,
          runs: window.probe.runs,
          message: message.textContent,
          message_look: [...message.classList].filter((name) => name.startsWith("msg-")),
        };
      });

    await page.evaluate(() => {
      window.first = window.press();
      window.second = window.press();
    });
    let now = await state();
    assert.deepEqual([now.classes, now.disabled, now.runs, now.same_width], [["busy"], true, 1, true]);
    assert.equal(now.label_colour, "rgba(0, 0, 0, 0)");

    await page.evaluate(async () => {
      window.release.resolve();
      await window.first;
      await window.second;
    });
    now = await state();
    assert.deepEqual([now.classes, now.disabled, now.message, now.message_look], [["ok"], false, "", []]);
    await page.clock.runFor(1599);
    assert.deepEqual((await state()).classes, ["ok"]);
    await page.clock.runFor(1);
    assert.deepEqual((await state()).classes, []);

    // A keyed failure: ✕, and the rendered text with a capital in the message line.
    await page.evaluate(async () => {
      const done = window.press();
      window.release.reject(new Error('\uE000{"k":"err.config.not_json","v":{"error":"line 1"}}'));
      await done;
    });
    now = await state();
    assert.deepEqual(now.classes, ["err"]);
    assert.equal(now.message, filled`Config is not valid JSON: ${"line 1"}`);
    assert.deepEqual(now.message_look, ["msg-err"]);
  }));

test("show_message sets one look at a time and the empty text clears both", () =>
  with_page(browser, {}, async ({ page }) => {
    const looks = await page.evaluate(async () => {
      const { show_message } = await import("/js/shell.js");
      const line = document.getElementById("captions-msg");
      const seen = [];
      const look = () => [line.textContent, [...line.classList].join(" ")];
      show_message(line, "saved", "ok");
      seen.push(look());
      show_message(line, "nothing to queue", "err");
      seen.push(look());
      show_message(line, "plain", undefined);
      seen.push(look());
      show_message(line, "", "err");
      seen.push(look());
      return seen;
    });
    assert.deepEqual(looks, [
      ["saved", "muted msg msg-ok"],
      ["Nothing to queue", "muted msg msg-err"],
      ["plain", "muted msg msg-info"],
      ["", "muted msg"],
    ]);
  }));
