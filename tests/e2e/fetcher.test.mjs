// The browser fetcher tab against the test host's real bridge: the pairing
// code and its copy, the status line through every state of the bridge, and
// a link sent from the browser showing in the queue at once.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, local_fetch, until, with_page } from "./harness.mjs";
import { CATALOGS, isolated, pause_clock, route_command, switch_language } from "./page_tools.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

const LINK = "https://www.youtube.com/watch?v=dQw4w9WgXcQ";

// As the page fills a text: each value isolated.
const fill = (template, args) =>
  template.replace(/\{([a-z_]+)\}/g, (whole, name) => (Object.hasOwn(args, name) ? isolated(String(args[name])) : whole));
const text = (key, args = {}, language = "en") => fill(CATALOGS[language][key], args);
const line = (page) => page.textContent("#bridge-state");
const line_kind = (page) =>
  page.evaluate(() => ["msg-ok", "msg-err", "msg-info"].find((kind) => document.getElementById("bridge-state").classList.contains(kind)));

// The extension's side: requests to the host's bridge with its pairing code.
async function extension(host) {
  const { port, pairing_code } = await host.invoke("bridge_status");
  const request = (method, path, body) =>
    local_fetch(`http://127.0.0.1:${port}${path}`, {
      method,
      headers: { Authorization: `Bearer ${pairing_code}`, "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  return { port, pairing_code, request };
}

// Lets the page's five-second timer poll the bridge once more.
async function next_status_poll(page) {
  await page.clock.runFor(5000);
}

test("the tab shows the pairing code, hides store buttons without an address and copies the code", () =>
  with_page(browser, {}, async ({ host, page, context }) => {
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: host.origin });
    const { port, pairing_code } = await extension(host);
    await page.click(".tab[data-tab='fetcher']");

    assert.match(pairing_code, /^[0-9a-f]{24}$/);
    assert.equal(await page.inputValue("#pairing-code"), pairing_code);
    assert.equal(await page.getAttribute("#pairing-code", "readonly"), "");
    assert.equal(await page.locator(".store-link:visible").count(), 0);
    assert.ok(await page.isHidden(".store-links"));
    assert.equal(await line(page), text("bridge.none_yet", { port }));
    assert.equal(await line_kind(page), "msg-info");

    await page.click("#copy-pairing");
    await until(async () => (await line(page)) === text("bridge.copied"), "the copy message");
    assert.equal(await line_kind(page), "msg-ok");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), pairing_code);
  }));

test("the status line follows the bridge: never polled, connected, then gone quiet", () =>
  with_page(browser, { bridge: "quick", clock: true }, async ({ host, page }) => {
    const bridge = await extension(host);
    await page.click(".tab[data-tab='fetcher']");
    assert.equal(await line(page), text("bridge.none_yet", { port: bridge.port }));

    // The extension polls back to back, as it does while the browser is
    // open (each poll held for the quick bridge's short hold), until the
    // page has said so: on a busy machine the page may take longer than the
    // quick bridge's window to ask.
    let polling = true;
    const polls = (async () => {
      while (polling) assert.equal((await bridge.request("GET", "/job")).status, 204);
    })();
    const connected = text("bridge.connected", { port: bridge.port });
    try {
      await until(async () => {
        await next_status_poll(page);
        return (await line(page)) === connected;
      }, "connected");
    } finally {
      polling = false;
      await polls;
    }
    assert.equal(await line_kind(page), "msg-ok");

    // No poll for longer than the quick bridge's window.
    await until(async () => !(await host.invoke("bridge_status")).extension_connected, "the bridge to miss the extension");
    await next_status_poll(page);
    const gone = text("bridge.gone", { port: bridge.port, ago: "@" }).split("@")[0];
    await until(async () => (await line(page)).startsWith(gone), "gone quiet");
    // In whole seconds since the last poll began: past the window's 1.5 s,
    // and no more than the bridge counts now.
    const ago = Number(/stopped (\d+)s ago/.exec((await line(page)).replace(/[\u2066-\u2069]/g, ""))?.[1]);
    const { seconds_since_poll } = await host.invoke("bridge_status");
    assert.ok(ago >= 1 && ago <= seconds_since_poll, `${ago}s shown, ${seconds_since_poll}s counted`);
    assert.equal(await line_kind(page), "msg-err");
  }));

test("the time since the last poll reads in seconds, then in whole minutes, in the page's language", () =>
  with_page(browser, { clock: true }, async ({ page }) => {
    let answer;
    await route_command(page, "bridge_status", (route) =>
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) }),
    );
    const status = (fields) => ({
      listening: true,
      port: 47801,
      pairing_code: "00112233445566778899aabb",
      extension_connected: false,
      seconds_since_poll: null,
      ...fields,
    });
    await page.click(".tab[data-tab='fetcher']");
    for (const [seconds, ago] of [
      [45, `${isolated(45)}s`],
      [89, `${isolated(89)}s`],
      [90, `${isolated(2)} min`],
      [149, `${isolated(2)} min`],
      [150, `${isolated(3)} min`],
    ]) {
      answer = status({ seconds_since_poll: seconds });
      await next_status_poll(page);
      const expected = text("bridge.gone", { port: 47801, ago });
      await until(async () => (await line(page)) === expected, expected);
    }
    // Not listening wins over whatever else the answer says.
    answer = status({ listening: false, extension_connected: true, seconds_since_poll: 3 });
    await next_status_poll(page);
    await until(async () => (await line(page)) === text("bridge.not_listening"), "not listening");

    // A failed poll keeps the line; a language switch repaints it.
    await page.unroute("**/__test/invoke");
    let failed = 0;
    await route_command(page, "bridge_status", (route) => {
      failed += 1;
      return route.fulfill({ status: 422, body: "down" });
    });
    await next_status_poll(page);
    await until(() => failed > 0, "the failed poll");
    // A moment for the page to take up the failure: on a slow machine it may
    // not have yet, which can only let a wrong line pass, never fail a right one.
    await page.waitForTimeout(100);
    assert.equal(await line(page), text("bridge.not_listening"));
    await switch_language(page, "fr");
    assert.equal(await line(page), text("bridge.not_listening", {}, "fr"));
  }));

test("without a bridge the line says every port was busy and there is no code", () =>
  with_page(browser, { bridge: "none" }, async ({ host, page }) => {
    assert.equal((await host.invoke("bridge_status")).listening, false);
    await page.click(".tab[data-tab='fetcher']");
    assert.equal(await line(page), text("bridge.not_listening"));
    assert.equal(await line_kind(page), "msg-err");
    assert.equal(await page.inputValue("#pairing-code"), "");
  }));

test("a link sent from the browser becomes a row the page shows at once", () =>
  with_page(browser, { clock: true }, async ({ host, page }) => {
    const bridge = await extension(host);
    await pause_clock(page);
    assert.equal(await page.locator("#captions-queue li").count(), 0);

    const sent = await bridge.request("POST", "/link", { url: LINK, mode: "captions" });
    assert.equal(sent.status, 202);
    assert.deepEqual(await sent.json(), { accepted: true });
    // The page's timers stand still: only the "link-sent" event can bring the row.
    await page.waitForSelector("#captions-queue li");
    const rows = await host.invoke("queue_snapshot");
    assert.equal(rows.length, 1);
    assert.equal(rows[0].url, LINK);
    assert.equal(rows[0].mode, "captions");

    // A sender without the code changes nothing.
    const refused = await local_fetch(`http://127.0.0.1:${bridge.port}/link`, {
      method: "POST",
      body: JSON.stringify({ url: LINK, mode: "captions" }),
    });
    assert.equal(refused.status, 401);
    assert.equal((await host.invoke("queue_snapshot")).length, 1);
  }));
