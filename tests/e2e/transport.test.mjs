// The page's transport to the test host: answers, exact error texts, events
// and the opener.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { launch_browser, until, with_page } from "./harness.mjs";

let browser;
before(async () => {
  browser = await launch_browser();
});
after(() => browser?.close());

test("invoke answers JSON and rejects with the exact error text", () =>
  with_page(browser, {}, async ({ page }) => {
    const results = await page.evaluate(async () => {
      const { invoke } = await import("/js/invoke.js");
      const settle = (promise) => promise.then((value) => ({ value }), (failure) => ({ error: failure.message }));
      return {
        version: await settle(invoke("app_version")),
        unknown: await settle(invoke("no_such_command")),
        bad_args: await settle(invoke("set_ui_language", {})),
        keyed: await settle(invoke("set_ui_language", { language: "no way!" })),
      };
    });
    assert.deepEqual(results.version, { value: "0.5.12" });
    assert.deepEqual(results.unknown, { error: "Command no_such_command not found" });
    assert.deepEqual(results.bad_args, {
      error: "invalid args `language` for command `set_ui_language`: missing field `language`",
    });
    assert.ok(results.keyed.error.startsWith("\uE000"), `a keyed text: ${results.keyed.error}`);
  }));

test("events from the back end reach the page's listeners until they stop listening", () =>
  with_page(browser, {}, async ({ host, page }) => {
    await page.evaluate(async () => {
      const { listen } = await import("/js/invoke.js");
      window.heard = [];
      window.stop_listening = listen("files-opened", (payload) => window.heard.push(payload));
    });
    await until(async () => (await host.calls()).event_subscribers === 1, "the page's event stream");
    await host.emit("files-opened", { n: 1 });
    await host.emit("link-sent", null);
    await page.waitForFunction(() => window.heard.length === 1);
    // The window's host delivers through the same entry.
    await page.evaluate(() => window.__tallowen_event("files-opened", { n: 2 }));
    // A listener that stays hears the next event in the same delivery as
    // one that failed to stop would.
    await page.evaluate(async () => {
      const { listen } = await import("/js/invoke.js");
      window.stop_listening();
      window.stayed = [];
      listen("files-opened", (payload) => window.stayed.push(payload));
    });
    await host.emit("files-opened", { n: 3 });
    await page.waitForFunction(() => window.stayed.length === 1);
    assert.deepEqual(await page.evaluate(() => window.heard), [{ n: 1 }, { n: 2 }]);
  }));

test("the opener takes mailto, tel, http and https addresses only", () =>
  with_page(browser, {}, async ({ host, page }) => {
    const results = await page.evaluate(async () => {
      const { open_url } = await import("/js/invoke.js");
      const urls = ["https://example.org/a", "HTTP://example.org", "mailto:a@example.org", "tel:+123", "file:///etc/passwd", "javascript:alert(1)", "tallowen://localhost/"];
      const out = {};
      for (const url of urls) out[url] = await open_url(url).then(() => "opened", () => "refused");
      return out;
    });
    assert.deepEqual(results, {
      "https://example.org/a": "opened",
      "HTTP://example.org": "opened",
      "mailto:a@example.org": "opened",
      "tel:+123": "opened",
      "file:///etc/passwd": "refused",
      "javascript:alert(1)": "refused",
      "tallowen://localhost/": "refused",
    });
    assert.deepEqual((await host.calls()).opened_urls, ["https://example.org/a", "HTTP://example.org", "mailto:a@example.org", "tel:+123"]);
  }));
