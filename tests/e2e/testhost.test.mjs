// The test host's own routes, without a browser.

import assert from "node:assert/strict";
import http from "node:http";
import { after, before, describe, test } from "node:test";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { local_fetch, start_host, until } from "./harness.mjs";

// A raw request, so that Host and Origin can be anything.
function request(host, { method = "GET", path = "/", headers = {}, body } = {}) {
  const port = Number(new URL(host.origin).port);
  return new Promise((resolve, reject) => {
    const outgoing = http.request({ host: "127.0.0.1", port, method, path, headers }, (response) => {
      let text = "";
      response.setEncoding("utf8");
      response.on("data", (chunk) => (text += chunk));
      response.on("end", () => resolve({ status: response.statusCode, headers: response.headers, text }));
    });
    outgoing.on("error", reject);
    if (body !== undefined) outgoing.write(body);
    outgoing.end();
  });
}

describe("test host", () => {
  let host;
  before(async () => {
    host = await start_host();
  });
  after(() => host?.stop());

  test("serves the embedded page with its policy, and nothing else", async () => {
    const index = await request(host);
    assert.equal(index.status, 200);
    assert.match(index.headers["content-type"], /^text\/html/);
    assert.match(index.headers["content-security-policy"], /default-src 'self'/);
    assert.match(index.text, /<title>Tallowen<\/title>/);

    for (const path of ["/js/languages.js", "/js/catalogs/ar.js"]) {
      const module = await request(host, { path });
      assert.equal(module.status, 200, path);
      assert.match(module.headers["content-type"], /^text\/javascript/, path);
    }

    for (const path of ["/nope.js", "/../CMakeLists.txt", "/%2e%2e/CMakeLists.txt", "/js/"])
      assert.equal((await request(host, { path })).status, 404, path);
  });

  test("answers commands with their JSON or their exact error text", async () => {
    const invoke = (body) =>
      request(host, { method: "POST", path: "/__test/invoke", headers: { "Content-Type": "application/json" }, body });
    const cases = [
      [JSON.stringify({ cmd: "app_version" }), 200, '"0.5.12"'],
      [JSON.stringify({ cmd: "help_as_of", args: { x: 1 } }), 200, '"2026-09-08"'],
      [JSON.stringify({ cmd: "nope" }), 422, "Command nope not found"],
      [
        JSON.stringify({ cmd: "set_ui_language", args: { language: 3 } }),
        422,
        "invalid args `language` for command `set_ui_language`: invalid type: a number, expected a string",
      ],
      ["not json", 400, null],
      [JSON.stringify({ args: {} }), 400, null],
      [JSON.stringify(["app_version"]), 400, null],
    ];
    for (const [body, status, text] of cases) {
      const answer = await invoke(body);
      assert.equal(answer.status, status, body);
      if (text !== null) assert.equal(answer.text, text, body);
    }
  });

  test("refuses other origins and other host names", async () => {
    const port = new URL(host.origin).port;
    const body = JSON.stringify({ cmd: "app_version" });
    const cases = [
      [{ Host: `127.0.0.1:${port}` }, 200],
      [{ Host: `localhost:${port}`, Origin: `http://localhost:${port}` }, 200],
      [{ Host: `127.0.0.1:${port}`, Origin: "http://evil.example" }, 403],
      [{ Host: `127.0.0.1:${port}`, Origin: "null" }, 403],
      [{ Host: `evil.example:${port}` }, 403],
      [{ Host: "127.0.0.1:1" }, 403],
    ];
    for (const [headers, status] of cases) {
      const answer = await request(host, { method: "POST", path: "/__test/invoke", headers, body });
      assert.equal(answer.status, status, JSON.stringify(headers));
    }
  });

  test("the folder picker answers what the test queued, in order", async () => {
    const vault = path.join(host.home, "vault");
    const queue = (answer) => local_fetch(`${host.origin}/__test/folder-picker`, { method: "POST", body: JSON.stringify(answer) });
    for (const answer of [{ folder: vault }, { folder: null }, { error: "closed", message: "gone" }])
      assert.equal((await queue(answer)).status, 204);
    assert.equal((await queue({ error: "bogus" })).status, 400);
    assert.equal((await queue({ folder: 5 })).status, 400);

    assert.equal(await host.invoke("choose_vault_folder"), true);
    assert.equal((await host.invoke("get_config")).vault_dir, vault);
    assert.equal(await host.invoke("choose_vault_folder"), false);
    const failed = await host.invoke("choose_vault_folder");
    assert.equal(failed.status, 422);
    assert.ok(failed.error.startsWith("\uE000"), failed.error);
    // Nothing queued: the user closed the picker without choosing.
    assert.equal(await host.invoke("choose_vault_folder"), false);
    assert.equal((await host.calls()).folder_picks.length, 4);
  });

  test("answers the rating and twin commands as this Linux copy, and records the software centre", async () => {
    assert.equal(await host.invoke("rating_moment"), false);
    assert.equal(await host.invoke("review_page"), null);
    assert.deepEqual(await host.invoke("open_review_page"), {
      error: "this copy has no store page to rate it on",
      status: 422,
    });

    // The probe looks only inside the host's own folder, never at this machine.
    assert.equal(JSON.stringify(await host.invoke("twin_install")), '{"this":"direct","other_installed":false}');
    const root = path.join(host.home, "twin-root");
    await mkdir(path.join(root, "home/.local/share/applications"), { recursive: true });
    await writeFile(path.join(root, ".flatpak-info"), "[Application]\n");
    await writeFile(path.join(root, "home/.local/share/applications/com.daderezezudaved.tallowen.desktop"), "");
    assert.equal(JSON.stringify(await host.invoke("twin_install")), '{"this":"store","other_installed":true}');
    await rm(root, { recursive: true });

    assert.equal(await host.invoke("open_installed_apps"), null);
    assert.equal((await host.calls()).installed_apps_shown, 1);
  });

  test("sends every emitted event to each connected stream", async () => {
    const streams = [new AbortController(), new AbortController()];
    const received = streams.map(() => "");
    const readers = streams.map(async (controller, i) => {
      const response = await fetch(`${host.origin}/__test/events`, { signal: controller.signal });
      assert.equal(response.headers.get("content-type"), "text/event-stream");
      const decoder = new TextDecoder();
      try {
        for await (const chunk of response.body) received[i] += decoder.decode(chunk, { stream: true });
      } catch {
        // aborted
      }
    });
    await until(async () => (await host.calls()).event_subscribers === 2, "two streams");
    await host.emit("link-sent", null);
    await host.emit("files-opened", ["a.vtt"]);
    const expected =
      'data: {"event":"link-sent","payload":null}\n\ndata: {"event":"files-opened","payload":["a.vtt"]}\n\n';
    await until(() => received.every((text) => text.endsWith(expected)), "both events on both streams");
    for (const controller of streams) controller.abort();
    await Promise.all(readers);
    await until(async () => (await host.calls()).event_subscribers === 0, "the streams to close", 15000);
  });
});
