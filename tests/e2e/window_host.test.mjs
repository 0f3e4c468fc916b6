// What the page asks of the window's host and learns from it: one queue
// snapshot at a time however slowly the host answers, and a tray note that
// says what closing the window does.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const SNAPSHOT_DELAY_MS = 2500;

// Holds every queue_snapshot answer back, as a host under load would, and
// counts the snapshots on their way at once. The hold is the slow host the
// test is about, not a wait for the page.
function slow_snapshots(counts) {
  return (page) =>
    page.route("**/__test/invoke", async (route) => {
      if (route.request().postDataJSON()?.cmd !== "queue_snapshot") return route.continue();
      counts.sent += 1;
      counts.on_their_way += 1;
      counts.most = Math.max(counts.most, counts.on_their_way);
      await new Promise((resolve) => setTimeout(resolve, SNAPSHOT_DELAY_MS));
      const response = await route.fetch();
      counts.on_their_way -= 1;
      await route.fulfill({ response });
    });
}

test("a slow host gets one queue_snapshot at a time, and an action's refresh still shows its row", () => {
  const counts = { sent: 0, on_their_way: 0, most: 0 };
  return with_page(browser, { prepare_page: slow_snapshots(counts) }, async ({ page, problems }) => {
    // The poll goes on as answers come, never more than one on its way; a
    // page that polled regardless would have three on their way by now.
    const before_wait = counts.sent;
    await until(() => counts.sent - before_wait >= 3, "three more snapshots");
    assert.equal(counts.most, 1);

    // The refresh after queueing waits for the snapshot on its way, then asks again.
    await page.fill("#captions-input", "https://www.youtube.com/watch?v=AAAAAAAAAA1");
    await page.click("#captions-btn");
    await until(async () => (await page.$$("#captions-queue > li")).length === 1, "the queued row");
    assert.equal(counts.most, 1);
    assert.deepEqual(problems, []);
    await page.unrouteAll({ behavior: "ignoreErrors" });
  });
});

const NOTE = {
  tray: "Closing this window does not stop Tallowen. It keeps running in the system tray so the queue finishes. Quit it from the tray icon.",
  no_tray:
    "No system tray shows Tallowen on this desktop, so closing this window quits Tallowen. Links still in the queue carry on when you start it again.",
  no_tray_fr:
    "Aucune zone de notification n’affiche Tallowen sur ce bureau : fermer cette fenêtre quitte donc Tallowen. Les liens encore dans la file reprennent quand vous le relancez.",
};

test("the tray note follows whether a tray host shows the icon, in the page's language", () =>
  with_page(browser, { prepare: (host) => host.tray(false) }, async ({ host, page }) => {
    const note = () => page.textContent("#tray-note");
    assert.equal(await note(), NOTE.no_tray);

    await host.tray(true);
    await until(async () => (await note()) === NOTE.tray, "the note for a shown tray");
    await host.tray(false);
    await until(async () => (await note()) === NOTE.no_tray, "the note for a tray gone");

    await page.evaluate(async () => (await import("/js/page.js")).switch_language("fr"));
    assert.equal(await note(), NOTE.no_tray_fr);
  }));
