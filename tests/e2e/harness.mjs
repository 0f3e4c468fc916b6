// Shared set-up of the page tests: a test host of its own per test (own
// TALLOWEN_HOME, own port on 127.0.0.1) and Debian's Chromium driven by
// playwright-core.

import { spawn } from "node:child_process";
import { mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
// The application id a twin copy is found by.
const APP_ID = "com.daderezezudaved.tallowen";

export const BUILD_DIR = path.resolve(process.env.TALLOWEN_BUILD_DIR ?? path.join(here, "../../build"));
const CHROMIUM = process.env.TALLOWEN_CHROMIUM ?? "/usr/bin/chromium";

// Chromium as root in CI, with nothing reaching beyond this machine.
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
];

export const WINDOW = { width: 900, height: 680 };

// How long a test waits for the page, the host or the browser to get where
// it expects before it fails. It only bounds a failure, so it is generous:
// on a busy two-core machine a browser step can take seconds, and a suite's
// first page, which compiles every script while the other suite's browser
// runs, has been seen to need more than a minute to start.
export const PATIENCE_MS = 180_000;

export function launch_browser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

// fetch() for the servers the tests start on 127.0.0.1 (the test host, the
// bridge), each request on a connection of its own. They close a connection
// that has been idle for a second, and fetch() would reuse one for longer: a
// request sent on it just as the server closes it fails with "fetch failed",
// which a busy machine makes likely. Answers what the tests read of a
// fetch() response.
export function local_fetch(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request(url, { method, headers, agent: false }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("error", reject);
      response.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        resolve({
          ok: response.statusCode >= 200 && response.statusCode < 300,
          status: response.statusCode,
          headers: { get: (name) => response.headers[name.toLowerCase()] ?? null },
          text: async () => text,
          json: async () => JSON.parse(text),
        });
      });
    });
    outgoing.on("error", reject);
    outgoing.end(body);
  });
}

// Starts a test host. `files` are written into its TALLOWEN_HOME first (name
// -> text, or null for a folder); `env` adds to a bare environment with no
// language settings, so the browser's languages decide unless a test says.
// `video_site` gives the host its fake video site, `providers` its fake AI
// providers; `home` reuses the folder of a host stopped with keep_home, as a
// restart of the program would. `bridge`: "quick" for a bridge with short
// durations, "none" for none. A new home is that of a user who has seen the
// guided tour, unless `tour` is set or the test writes its own config.json.
export async function start_host({ files = {}, env = {}, video_site = false, providers = false, bridge, tour = false, home: reused } = {}) {
  const home = reused ?? (await mkdtemp(path.join(tmpdir(), "tallowen-e2e-")));
  if (!reused && !tour && !Object.hasOwn(files, "config.json"))
    await writeFile(path.join(home, "config.json"), JSON.stringify({ first_run: new Date().toISOString(), tour_seen: true }));
  for (const [name, text] of Object.entries(files)) {
    if (text === null) await mkdir(path.join(home, name));
    else await writeFile(path.join(home, name), text);
  }
  const args = ["--watch-stdin"];
  if (video_site) args.push("--fake-video-site");
  if (providers) args.push("--fake-providers");
  if (bridge === "quick") args.push("--quick-bridge");
  if (bridge === "none") args.push("--no-bridge");
  // TMPDIR: the fake site's test CA file goes with the host's folder.
  const child = spawn(path.join(BUILD_DIR, "tallowen-testhost"), args, {
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: "C.UTF-8", TMPDIR: home, ...env, TALLOWEN_HOME: home },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const port = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once("line", (line) => resolve(Number(line)));
    child.once("error", reject);
    child.once("exit", (code) => reject(new Error(`the test host ended with ${code} before it listened`)));
  });
  const origin = `http://127.0.0.1:${port}`;

  const host = {
    origin,
    home,
    // The answer, or {error: text, status} for a failed command.
    async invoke(cmd, args = {}) {
      const response = await local_fetch(`${origin}/__test/invoke`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ cmd, args }),
      });
      const text = await response.text();
      return response.ok ? JSON.parse(text) : { error: text, status: response.status };
    },
    async calls() {
      return (await local_fetch(`${origin}/__test/calls`)).json();
    },
    // The folder picker's next answer: {folder: path}, {folder: null} for a
    // dismissed picker, or {error: kind, message}.
    async folder_picker(answer) {
      const response = await local_fetch(`${origin}/__test/folder-picker`, { method: "POST", body: JSON.stringify(answer) });
      if (!response.ok) throw new Error(await response.text());
    },
    // A tray host begins (true) or stops (false) showing the icon.
    async tray(shown) {
      const response = await local_fetch(`${origin}/__test/tray`, { method: "POST", body: JSON.stringify({ shown }) });
      if (!response.ok) throw new Error(await response.text());
    },
    async emit(event, payload) {
      await local_fetch(`${origin}/__test/emit`, { method: "POST", body: JSON.stringify({ event, payload }) });
    },
    // The fake video site's next `times` player answers are `status`.
    // Or, given {hold: true|false}, holds back or releases its player answers.
    async video_site(status, times = 1) {
      const body = typeof status === "object" ? status : { status, times };
      const response = await local_fetch(`${origin}/__test/video-site`, { method: "POST", body: JSON.stringify(body) });
      if (!response.ok) throw new Error(await response.text());
    },
    // Lays out in the host's folder what twin_install then finds, as
    // {this: "store"|"direct", other_installed}: this copy a Flatpak or
    // installed directly, and the other kind installed or not.
    async twin({ this: copy, other_installed }) {
      const root = path.join(home, "twin-root");
      const data = path.join(root, "home/.local/share");
      await rm(root, { recursive: true, force: true });
      await mkdir(root, { recursive: true });
      if (copy === "store") await writeFile(path.join(root, ".flatpak-info"), "[Application]\n");
      if (!other_installed) return;
      if (copy === "store") {
        await mkdir(path.join(data, "applications"), { recursive: true });
        await writeFile(path.join(data, `applications/${APP_ID}.desktop`), "");
      } else await mkdir(path.join(data, `flatpak/app/${APP_ID}/current/active`), { recursive: true });
    },
    // What the fake providers were asked: [{host, method, target}, ...].
    async providers() {
      const response = await local_fetch(`${origin}/__test/providers`);
      if (!response.ok) throw new Error(await response.text());
      return response.json();
    },
    async stop({ keep_home = false } = {}) {
      child.stdin.end();
      const timer = setTimeout(() => child.kill("SIGKILL"), PATIENCE_MS);
      await exited;
      clearTimeout(timer);
      if (!keep_home) await rm(home, { recursive: true, force: true });
    },
  };
  return host;
}

export async function until(condition, what, timeout_ms = PATIENCE_MS) {
  const deadline = Date.now() + timeout_ms;
  while (Date.now() < deadline) {
    if (await condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Waits until the page's start-up has run its course (page.js's `started`):
// after its last command, tour_due, the page still takes up the answer,
// shows the tour if due and starts its timers, and the configuration's view,
// which start-up goes on without, has to be in. The model list need not be.
export function page_started(page) {
  return page.waitForFunction(
    async () => {
      const { started } = await import("/js/page.js");
      if (!(started instanceof Promise)) throw new Error("the page tells no end of its start-up");
      await started;
      return true;
    },
    null,
    { timeout: PATIENCE_MS },
  );
}

// Opens the page in a fresh context and waits for the end of its start-up.
// Uncaught page errors and content policy violations are collected in
// `problems`.
// `init_script` runs in the page before its own scripts; `clock` gives the
// page Playwright's controllable clock from its first script on;
// `prepare_page(page)` runs before the page loads (to route requests).
export async function open_page(
  browser,
  host,
  { locale = "en-US", colorScheme = "light", init_script, clock = false, prepare_page } = {},
) {
  const context = await browser.newContext({ locale, colorScheme, viewport: WINDOW });
  context.setDefaultTimeout(PATIENCE_MS);
  const page = await context.newPage();
  if (clock) await page.clock.install();
  if (init_script) await page.addInitScript(init_script);
  await prepare_page?.(page);
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" && /Content.Security.Policy/i.test(message.text())) problems.push(message.text());
  });
  await page.goto(`${host.origin}/`);
  await until(async () => (await host.calls()).invocations.includes("tour_due"), "the start-up sequence");
  await page_started(page);
  return { page, context, problems };
}

// Runs `body` with a test host and a page on it, closing both afterwards.
// `prepare(host)` runs before the page opens; `tour` starts the page with the
// guided tour due.
export async function with_page(browser, { files, env, video_site, providers, bridge, tour, prepare, ...page_options } = {}, body) {
  const host = await start_host({ files, env, video_site, providers, bridge, tour });
  let context;
  try {
    await prepare?.(host);
    const opened = await open_page(browser, host, page_options);
    context = opened.context;
    await body({ host, ...opened });
  } finally {
    // A route handler may still be waiting on the test host (a poll passed on
    // with route.fetch) when the test ends; its page closing under it is no
    // failure of the test.
    for (const page of context?.pages() ?? []) await page.unrouteAll({ behavior: "ignoreErrors" }).catch(() => {});
    await context?.close();
    await host.stop();
  }
}
